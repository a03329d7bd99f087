ravlen_add_test(NAME dictation_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_loop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dictation_finish_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
