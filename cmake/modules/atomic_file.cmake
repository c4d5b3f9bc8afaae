tarnel_module(tarnel_atomic_file SOURCES src/platform/atomic_file.cpp)
tarnel_test(atomic_file_test SOURCES tests/host/atomic_file_test.cpp LIBS tarnel_atomic_file)
