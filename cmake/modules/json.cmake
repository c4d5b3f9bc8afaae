tarnel_module(tarnel_json SOURCES src/json/value.cpp)
tarnel_test(json_test SOURCES tests/host/json_test.cpp LIBS tarnel_json)
