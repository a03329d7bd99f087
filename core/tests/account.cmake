ravlen_add_test(NAME account_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
ravlen_add_test(NAME account_service_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_service_test.cpp
  LIBS ravlen-core ravlen-platform-fake ravlen-test-services)
