include_guard(GLOBAL)
# The desktop trash through GIO.
tarnel_pkg(GIO gio-unix-2.0)
tarnel_module(tarnel_trash
  SOURCES src/platform/trash.cpp
  LIBS PkgConfig::GIO)
