# The real window: GTK3 + WebKitGTK 4.1 on the loopback origin.
tarnel_pkg(GTK3 gtk+-3.0)
tarnel_pkg(WEBKITGTK webkit2gtk-4.1)
tarnel_pkg(SOUP libsoup-3.0)
tarnel_pkg(NLOHMANN_JSON nlohmann_json)

tarnel_module(tarnel_window
  SOURCES src/shell/window/main_window.cpp
  LIBS tarnel_services PkgConfig::GTK3 PkgConfig::WEBKITGTK PkgConfig::SOUP PkgConfig::NLOHMANN_JSON)

tarnel_test(window_parts_test SOURCES tests/host/window_parts_test.cpp LIBS tarnel_window)

# On demand: exec to first paint of the page against a blank page.
if(TARGET tarnel_shell AND TARGET tarnel_assets)
  add_executable(window_bench EXCLUDE_FROM_ALL bench/window/window_bench.cpp)
  target_link_libraries(window_bench PRIVATE tarnel_window tarnel_shell tarnel_assets)
endif()

# On demand (scripts/package.sh): the window icon as raw RGBA, for the icon files.
add_executable(window_icon EXCLUDE_FROM_ALL scripts/tools/window_icon.cpp)
target_link_libraries(window_icon PRIVATE tarnel_window)
