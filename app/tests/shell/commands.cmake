ravlen_add_test(NAME page_commands_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prefs_commands_test.cpp ${CMAKE_CURRENT_LIST_DIR}/command_inputs_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
