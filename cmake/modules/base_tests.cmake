tarnel_test(os_error_test SOURCES tests/host/os_error_test.cpp)
