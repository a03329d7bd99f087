ravlen_add_test(NAME paste_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paste_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
