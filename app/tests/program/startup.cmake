ravlen_add_test(NAME startup_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/run_events_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
