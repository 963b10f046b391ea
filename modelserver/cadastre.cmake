# Cadastre's published contract: the model interfaces, the type library CadastreLib and the
# registration scripts, in a static library of their own that the model classes and the tests
# link. It needs the platform alone; the frame does not know it.
set(CADASTRE_CONTRACT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/cadastre_typelib.cpp
                              ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/server_registration.cpp)
add_library(cadastre_contract STATIC ${CADASTRE_CONTRACT_SOURCES})
target_link_libraries(cadastre_contract PUBLIC norrik_com norrik_win32)
add_subdirectory(cadastre/tests)

# The IDL text of CadastreLib, written at build time into the build folder (CadastreLib.idl) from
# the same tables the server answers dispatch calls with.
add_executable(write_cadastre_idl ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/tools/write_cadastre_idl.cpp)
target_link_libraries(write_cadastre_idl PRIVATE cadastre_contract)
set(CADASTRE_IDL_FILE ${CMAKE_BINARY_DIR}/CadastreLib.idl)
add_custom_command(
  OUTPUT ${CADASTRE_IDL_FILE}
  COMMAND write_cadastre_idl ${CADASTRE_IDL_FILE}
  DEPENDS write_cadastre_idl
  COMMENT "Writing the IDL text of CadastreLib")
add_custom_target(cadastre_idl_text ALL DEPENDS ${CADASTRE_IDL_FILE})

# The Cadastre program: the model (with the frame and the contract) and the program's own sources.
# The global allocation operators are the program's, in an object library of their own that
# only executables take in (the program, and the frame's tests that check them).
set(CADASTRE_ALLOCATION_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/operator_new.cpp)
add_library(cadastre_allocation_operators OBJECT ${CADASTRE_ALLOCATION_SOURCES})
target_link_libraries(cadastre_allocation_operators PRIVATE cadastre_frame)
file(GLOB CADASTRE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cadastre/*.cpp)
list(REMOVE_ITEM CADASTRE_SOURCES ${CADASTRE_ALLOCATION_SOURCES} ${CADASTRE_CONTRACT_SOURCES})
add_executable(Cadastre ${CADASTRE_SOURCES})
target_link_libraries(Cadastre PRIVATE cadastre_model cadastre_allocation_operators)
# The trace viewer is started from beside the program.
add_dependencies(Cadastre loomtrace)
# The configuration store is loaded through the registry; built with the program for its users.
add_dependencies(Cadastre norrik_knobstore)
