# norrik_add_test(NAME name SOURCES ... LIBS ... LABELS ... [GUI [SCREEN file]])
# Builds one GoogleTest program and registers each of its tests with CTest. Every test program
# links the test kit (testing/) and has its helper program built before it.
# GUI: the tests drive Qt widgets: they get the label gui, run on the offscreen platform (CI has
# no display) and may keep pictures in the build folder's screenshots/ (NORRIK_SCREENSHOT_DIR).
# SCREEN: the offscreen platform's screens as that configuration file describes them (the
# platform's own is 800 x 800).
function(norrik_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT;SCREEN" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # QT_QPA_PLATFORM goes in a property of its own: a list in ENVIRONMENT would be split up on
  # its way through test discovery.
  set(T_QT_PLATFORM "")
  if(T_GUI)
    set(T_LABELS gui)
    if(T_SCREEN)
      set(T_QT_PLATFORM ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen:configfile=${T_SCREEN}")
    else()
      set(T_QT_PLATFORM ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
    endif()
  endif()
  # A test's time limit only catches a hang: under sanitizers beside a busy machine a whole test
  # program takes minutes while it makes progress.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_GUI)
    # Its main makes the QApplication; it comes before gtest_main, whose main is then unused.
    target_link_libraries(${T_NAME} PRIVATE norrik_gui_test_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} norrik_testkit GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(${T_NAME} norrik-test-helper)
  if(T_GUI)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Widgets Qt6::Test)
    target_compile_definitions(${T_NAME} PRIVATE QT_NO_KEYWORDS
      NORRIK_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  endif()
  # Listing a program's tests at build time can take long on a busy machine too; the bound only
  # catches a program that hangs.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 600
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "NORRIK_BIN=${CMAKE_BINARY_DIR}/bin" ${T_QT_PLATFORM})
  # The labels are a list, and the discovery script flattens every list among its properties
  # into separate arguments: they are set by a script of their own that CTest reads after the
  # discovered tests, on the list of names the discovery leaves behind.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${labels_script}
       "if(${T_NAME}_TESTS)\n"
       "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  # One target per label builds every test program that has tests with it (`tests_concurrency`
  # for the ThreadSanitizer run), so that a build for one label builds nothing else.
  foreach(label ${T_LABELS})
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${T_NAME})
  endforeach()
endfunction()
