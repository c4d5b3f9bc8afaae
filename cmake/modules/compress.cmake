tarnel_pkg(QPDF libqpdf)
tarnel_pkg(TURBOJPEG libturbojpeg)
tarnel_pkg(TBB tbb)

tarnel_module(tarnel_compress
  SOURCES src/compress.cpp src/compress_image.cpp
  LIBS PkgConfig::QPDF PkgConfig::TURBOJPEG PkgConfig::TBB)
# qpdf 11: shared_ptr everywhere, no PointerHolder.
target_compile_definitions(tarnel_compress PUBLIC POINTERHOLDER_TRANSITION=4)
# The resize loops need the vectoriser's full cost model.
set_source_files_properties(src/compress_image.cpp PROPERTIES COMPILE_OPTIONS "-O3")

tarnel_module(tarnel_compress_child SOURCES src/compress_child.cpp LIBS tarnel_compress tarnel_process)

tarnel_test(compress_test
  SOURCES tests/host/compress_test.cpp tests/host/compress_image_test.cpp
  LIBS tarnel_compress)

# Driver of bench/compress/run.py; built on demand.
add_executable(compress_bench EXCLUDE_FROM_ALL bench/compress/compress_bench.cpp)
target_link_libraries(compress_bench PRIVATE tarnel_compress)
