# norrik_add_fuzzer(NAME name SOURCES ... LIBS ...)
# Builds one libFuzzer program from SOURCES, every one of them compiled with the fuzzer's coverage
# and the address and undefined-behaviour checks (undefined behaviour stops the run, so that the
# fuzzer keeps the input). Only clang brings libFuzzer; fuzz targets are built with -DNORRIK_FUZZ=ON
# in a build folder of their own and are not part of the test run.
function(norrik_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NORRIK_FUZZ needs clang, which brings libFuzzer")
  endif()
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE ${flags})
  target_link_options(${F_NAME} PRIVATE ${flags})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()
