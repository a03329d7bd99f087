ravlen_add_test(NAME settings_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
