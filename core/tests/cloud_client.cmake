ravlen_add_test(NAME cloud_client_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cloud_io_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
