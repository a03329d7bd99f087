ravlen_add_test(NAME segment_test LABELS unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/segment_test.cpp LIBS ravlen-core)
