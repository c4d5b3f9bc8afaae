# Child processes and private work folders: small OS layers other modules share.
tarnel_module(tarnel_process SOURCES src/platform/process.cpp src/platform/temp_dir.cpp)
tarnel_test(process_test SOURCES tests/host/process_test.cpp LIBS tarnel_process)
