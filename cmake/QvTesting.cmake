# Adds a GoogleTest program linked with a shared test main: qv_add_test for plain tests,
# qv_add_qt_test for tests that show windows (that main owns the QApplication).
function(qv_add_test_with main name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${main})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QV_MODULE_DIR=${QV_MODULE_DIR};QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
function(qv_add_test name)
  qv_add_test_with(qv_test_main ${name} ${ARGN})
endfunction()
function(qv_add_qt_test name)
  qv_add_test_with(qv_test_main_qt ${name} ${ARGN})
endfunction()

