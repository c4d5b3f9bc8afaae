tarnel_module(tarnel_media SOURCES src/media.cpp LIBS tarnel_json tarnel_name_order)
tarnel_test(media_test SOURCES tests/host/media_test.cpp LIBS tarnel_media)
# bench/media: built on demand.
add_executable(listing_bench EXCLUDE_FROM_ALL bench/media/listing_bench.cpp)
target_link_libraries(listing_bench PRIVATE tarnel_media)
