ravlen_add_test(NAME sound_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
