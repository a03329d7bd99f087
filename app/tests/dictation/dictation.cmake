ravlen_add_test(NAME dictation_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_loop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dictation_finish_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

ravlen_add_test(NAME dictation_engines_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_integration_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake ravlen-fake-cloud)
target_include_directories(dictation_engines_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
add_dependencies(dictation_engines_test tiny-transducer)
target_compile_definitions(dictation_engines_test PRIVATE RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")

ravlen_add_test(NAME dictation_desktop_test LABELS desktop TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_desktop_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake ravlen-fake-cloud)
target_include_directories(dictation_desktop_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_SOURCE_DIR}/platform/tests)
add_dependencies(dictation_desktop_test ravlen-test-entry ravlen-a11y tiny-transducer)
target_compile_definitions(dictation_desktop_test PRIVATE
  RAVLEN_TEST_ENTRY="$<TARGET_FILE:ravlen-test-entry>"
  RAVLEN_A11Y_HELPER="$<TARGET_FILE:ravlen-a11y>"
  RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
# Real sound and real time limits (the recorder's 3 s stop): it runs alone.
set_tests_properties(dictation_desktop_test PROPERTIES RUN_SERIAL TRUE)
