# norrik_add_test(NAME name SOURCES ... LIBS ... LABELS ... [GUI])
# Builds one GoogleTest program and registers each of its tests with CTest.
# GUI: the tests drive Qt widgets: they get the label gui, run on the offscreen platform (CI has
# no display) and may keep pictures in the build folder's screenshots/ (NORRIK_SCREENSHOT_DIR).
function(norrik_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # QT_QPA_PLATFORM goes in a property of its own: a list in ENVIRONMENT would be split up on
  # its way through test discovery.
  set(T_QT_PLATFORM "")
  if(T_GUI)
    set(T_LABELS gui)
    set(T_QT_PLATFORM ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    # Its main makes the QApplication; it comes before gtest_main, whose main is then unused.
    target_link_libraries(${T_NAME} PRIVATE norrik_gui_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_GUI)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Widgets Qt6::Test)
    target_compile_definitions(${T_NAME} PRIVATE QT_NO_KEYWORDS
      NORRIK_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "NORRIK_BIN=${CMAKE_BINARY_DIR}/bin" ${T_QT_PLATFORM})
endfunction()
