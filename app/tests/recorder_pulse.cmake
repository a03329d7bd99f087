ravlen_add_test(NAME recorder_pulse_test LABELS integration TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_pulse_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_include_directories(recorder_pulse_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
