ravlen_add_test(NAME history_commands_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_commands_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
