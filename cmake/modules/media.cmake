tarnel_module(tarnel_media SOURCES src/media.cpp LIBS tarnel_json tarnel_name_order)
tarnel_test(media_test SOURCES tests/host/media_test.cpp LIBS tarnel_media)
