tarnel_module(tarnel_json SOURCES src/json/value.cpp)
tarnel_test(json_test SOURCES tests/host/json_test.cpp LIBS tarnel_json)
# bench/codec: built on demand.
add_executable(codec_bench EXCLUDE_FROM_ALL bench/codec/codec_bench.cpp)
target_link_libraries(codec_bench PRIVATE tarnel_json)
