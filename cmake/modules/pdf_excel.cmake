# Tables to Excel and PDF unlocking: the runner of the table engine, the job
# table and the unlock command.
#
# The engine script is carried inside the program, byte for byte. This file
# doubles as the script (cmake -P) that turns it into a generated source; a
# placeholder that reports its absence is embedded while the script does not
# exist yet.
if(CMAKE_SCRIPT_MODE_FILE)
  if(EXISTS "${ENGINE_SCRIPT}")
    file(READ "${ENGINE_SCRIPT}" hex HEX)
  else()
    set(placeholder "import json, sys\nsys.stdout.write(json.dumps({\"status\": \"error\", \"message\": \"engine script was not built in\"}))\nsys.exit(1)\n")
    string(HEX "${placeholder}" hex)
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from engine/extract_table_v2.py; do not edit.\n"
    "#include <cstddef>\n#include <string_view>\n"
    "namespace tarnel::pdf_excel {\n"
    "namespace { constexpr unsigned char kScript[] = {${bytes}0x00}; }\n"
    "std::string_view engine_script() {\n"
    "    return {reinterpret_cast<const char*>(kScript), std::size_t{${size}}};\n"
    "}\n"
    "}  // namespace tarnel::pdf_excel\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(TARNEL_ENGINE_SCRIPT ${CMAKE_SOURCE_DIR}/engine/extract_table_v2.py)
set(TARNEL_ENGINE_SCRIPT_CPP ${TARNEL_GENERATED}/engine_script.cpp)
# The glob re-runs the configuration when the script appears (or goes).
file(GLOB TARNEL_ENGINE_SCRIPT_FOUND CONFIGURE_DEPENDS ${TARNEL_ENGINE_SCRIPT})
add_custom_command(
  OUTPUT ${TARNEL_ENGINE_SCRIPT_CPP}
  COMMAND ${CMAKE_COMMAND} -DENGINE_SCRIPT=${TARNEL_ENGINE_SCRIPT}
          -DOUTPUT=${TARNEL_ENGINE_SCRIPT_CPP} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${TARNEL_ENGINE_SCRIPT_FOUND} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the table engine script"
  VERBATIM)

find_package(nlohmann_json REQUIRED)
tarnel_module(tarnel_pdf_excel
  SOURCES src/pdf_excel.cpp src/pdf_excel_jobs.cpp src/pdf_excel_text.cpp ${TARNEL_ENGINE_SCRIPT_CPP}
  LIBS tarnel_process tarnel_json tarnel_update nlohmann_json::nlohmann_json)
# The engine environment's interpreter; TARNEL_ENGINE_PYTHON overrides it at run time.
target_compile_definitions(tarnel_pdf_excel PRIVATE
  TARNEL_ENGINE_PYTHON_BUILTIN="${CMAKE_SOURCE_DIR}/.venv/bin/python")

tarnel_test(pdf_excel_test SOURCES tests/host/pdf_excel_test.cpp LIBS tarnel_pdf_excel)

add_executable(pdf_excel_bench EXCLUDE_FROM_ALL bench/pdf_excel/pdf_excel_bench.cpp)
target_link_libraries(pdf_excel_bench PRIVATE tarnel_pdf_excel)
target_compile_definitions(pdf_excel_bench PRIVATE TARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
