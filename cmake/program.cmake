# The program: start-up, the command table and the wiring of every module.
add_executable(tarnel src/main.cpp src/commands.cpp src/program_wiring.cpp)
get_property(TARNEL_ALL_MODULES GLOBAL PROPERTY TARNEL_MODULES)
target_link_libraries(tarnel PRIVATE ${TARNEL_ALL_MODULES})
target_compile_definitions(tarnel PRIVATE TARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
