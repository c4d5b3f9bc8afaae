tarnel_module(tarnel_launch SOURCES src/launch.cpp LIBS tarnel_json)
tarnel_test(launch_test SOURCES tests/host/launch_test.cpp LIBS tarnel_launch)
