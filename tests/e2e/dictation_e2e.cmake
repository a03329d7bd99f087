ravlen_add_test(NAME dictation_e2e_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/history_e2e_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake PkgConfig::GTK PkgConfig::X11LIBS)
add_dependencies(dictation_e2e_test amber-pelican-testbed ravlen-sni-watcher ravlen-test-entry tiny-transducer)
target_include_directories(dictation_e2e_test PRIVATE
  ${CMAKE_SOURCE_DIR}/app/tests ${CMAKE_SOURCE_DIR}/core/tests
  ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_SOURCE_DIR}/platform/tests)
target_compile_definitions(dictation_e2e_test PRIVATE
  RAVLEN_TESTBED="$<TARGET_FILE:amber-pelican-testbed>" RAVLEN_SNI_WATCHER="$<TARGET_FILE:ravlen-sni-watcher>"
  RAVLEN_TEST_ENTRY="$<TARGET_FILE:ravlen-test-entry>"
  RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
# Real sound through the program's recorder: it runs alone.
set_tests_properties(dictation_e2e_test PROPERTIES RUN_SERIAL TRUE)
