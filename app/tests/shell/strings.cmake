ravlen_add_test(NAME strings_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/i18n_table_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_compile_definitions(strings_test PRIVATE RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
