ravlen_add_test(NAME text_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/brands_test.cpp
  LIBS ravlen-core)
