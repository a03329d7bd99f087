ravlen_add_test(NAME diag_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

ravlen_add_test(NAME diag_workers_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diag_workers_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)

ravlen_add_test(NAME problem_commands_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/problem_commands_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
