ravlen_add_test(NAME focus_probe_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/focus_probe_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
