ravlen_add_test(NAME recorder_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_mic_test.cpp ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
