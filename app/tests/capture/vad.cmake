ravlen_add_test(NAME vad_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vad_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
