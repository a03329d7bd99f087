ravlen_add_test(NAME hotkey_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_tap_hold_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hotkey_binding_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hotkey_matcher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hotkey_capture_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
