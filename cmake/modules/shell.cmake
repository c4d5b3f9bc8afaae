# The loopback shell: server, ACL, embedded assets, single-instance hand-over.
tarnel_pkg(SOUP libsoup-3.0)
tarnel_pkg(GIO gio-unix-2.0)
tarnel_pkg(CURL libcurl)
tarnel_pkg(BROTLIDEC libbrotlidec)
tarnel_pkg(OPENSSL openssl)
tarnel_pkg(FONTCONFIG fontconfig)

# The served page tree: build/dist from ui/ (and the pinned npm files), then
# Brotli-compressed into the binary. Both steps leave unchanged outputs alone.
set(TARNEL_DIST ${CMAKE_BINARY_DIR}/dist)
set(TARNEL_ASSETS ${TARNEL_GENERATED}/assets)
add_custom_target(tarnel_ui_tree
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/assemble_ui.py ${CMAKE_SOURCE_DIR} ${TARNEL_DIST}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/embed_assets.py ${TARNEL_DIST} ${TARNEL_ASSETS}
          ${CMAKE_BINARY_DIR}/asset-cache
  BYPRODUCTS ${TARNEL_ASSETS}.S ${TARNEL_ASSETS}.cpp
  COMMENT "Embedding the UI"
  VERBATIM)
set_source_files_properties(${TARNEL_ASSETS}.S PROPERTIES LANGUAGE ASM)
enable_language(ASM)

tarnel_module(tarnel_shell
  SOURCES src/shell/server.cpp src/shell/heap_trim.cpp src/shell/byte_ranges.cpp src/shell/acl.cpp src/shell/single_instance.cpp src/shell/port_file.cpp
          src/shell/system_fonts.cpp
  LIBS PkgConfig::SOUP PkgConfig::GIO PkgConfig::CURL PkgConfig::OPENSSL PkgConfig::FONTCONFIG tarnel_json
       tarnel_atomic_file)
tarnel_module(tarnel_assets
  SOURCES src/shell/assets.cpp ${TARNEL_ASSETS}.S ${TARNEL_ASSETS}.cpp
  LIBS PkgConfig::BROTLIDEC)
add_dependencies(tarnel_assets tarnel_ui_tree)

tarnel_module(tarnel_dispatch SOURCES src/dispatch.cpp LIBS tarnel_json)

tarnel_test(server_test SOURCES tests/host/server_test.cpp LIBS tarnel_shell tarnel_assets)
tarnel_test(dispatch_test SOURCES tests/host/dispatch_test.cpp LIBS tarnel_dispatch tarnel_shell)
tarnel_test(program_test SOURCES tests/host/program_test.cpp LIBS PkgConfig::CURL)
tarnel_module(tarnel_print SOURCES src/print.cpp)
tarnel_test(print_test SOURCES tests/host/print_test.cpp LIBS tarnel_print)
tarnel_test(port_file_test SOURCES tests/host/port_file_test.cpp LIBS tarnel_shell)
tarnel_test(hostile_host_test SOURCES tests/host/hostile_host_test.cpp LIBS PkgConfig::CURL)
