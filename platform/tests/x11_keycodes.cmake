ravlen_add_test(NAME x11_keycodes_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_keycodes_test.cpp
  LIBS ravlen-platform)
