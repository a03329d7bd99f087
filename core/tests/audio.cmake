ravlen_add_test(NAME audio_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
