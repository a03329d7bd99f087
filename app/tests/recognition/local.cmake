ravlen_add_test(NAME local_test LABELS unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_test.cpp LIBS ravlen-app ravlen-platform-fake)
