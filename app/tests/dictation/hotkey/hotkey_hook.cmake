ravlen_add_test(NAME hotkey_hook_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_hook_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
