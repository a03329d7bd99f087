ravlen_add_test(NAME kit_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kit_test.cpp ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/applog_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
