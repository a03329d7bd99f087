ravlen_add_test(NAME minisign_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
