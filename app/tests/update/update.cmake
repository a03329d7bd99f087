ravlen_add_test(NAME update_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_flow_test.cpp ${CMAKE_CURRENT_LIST_DIR}/update_parts_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
