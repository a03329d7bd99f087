ravlen_add_test(NAME hwid_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hwid_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
