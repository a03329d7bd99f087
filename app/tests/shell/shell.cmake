ravlen_add_test(NAME shell_state_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/status_snapshot_test.cpp ${CMAKE_CURRENT_LIST_DIR}/shared_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_compile_definitions(shell_state_test PRIVATE RAVLEN_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
