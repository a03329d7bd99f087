ravlen_add_test(NAME recorder_pulse_test LABELS integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_pulse_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_include_directories(recorder_pulse_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
# The recorder answers a stop within 3 s of real time; on a machine busy with
# the other tests a real sound server can starve past that, so this test runs alone.
set_tests_properties(recorder_pulse_test PROPERTIES RUN_SERIAL TRUE)
