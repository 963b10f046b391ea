# The Cadastre program: the frame's static library and the program's own sources.
file(GLOB CADASTRE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/*.cpp)
add_executable(Cadastre ${CADASTRE_SOURCES})
target_link_libraries(Cadastre PRIVATE cadastre_model)
# The trace viewer is started from beside the program.
add_dependencies(Cadastre loomtrace)
# The configuration store is loaded through the registry; built with the program for its users.
add_dependencies(Cadastre norrik_knobstore)
