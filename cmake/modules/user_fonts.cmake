# The user's fonts folder, made at start-up; served under /fonts/ by the shell.
tarnel_module(tarnel_user_fonts SOURCES src/user_fonts.cpp LIBS tarnel_atomic_file)
tarnel_test(user_fonts_test SOURCES tests/host/user_fonts_test.cpp LIBS tarnel_user_fonts)
