# The Cadastre program: the frame's static library and the program's own sources.
# The global allocation operators are the program's, in an object library of their own that
# only executables take in (the program, and the frame's tests that check them).
set(CADASTRE_ALLOCATION_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/operator_new.cpp)
add_library(cadastre_allocation_operators OBJECT ${CADASTRE_ALLOCATION_SOURCES})
target_link_libraries(cadastre_allocation_operators PRIVATE cadastre_frame)
file(GLOB CADASTRE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/*.cpp)
list(REMOVE_ITEM CADASTRE_SOURCES ${CADASTRE_ALLOCATION_SOURCES})
add_executable(Cadastre ${CADASTRE_SOURCES})
target_link_libraries(Cadastre PRIVATE cadastre_model cadastre_allocation_operators)
# The trace viewer is started from beside the program.
add_dependencies(Cadastre loomtrace)
# The configuration store is loaded through the registry; built with the program for its users.
add_dependencies(Cadastre norrik_knobstore)
