# Whole dictations on a private Xvfb and PulseAudio: key release to text in a GTK entry.
add_executable(dictation_bench ${CMAKE_CURRENT_LIST_DIR}/dictation_bench.cpp)
target_link_libraries(dictation_bench PRIVATE ravlen-app ravlen-platform ravlen-platform-fake ravlen-fake-cloud)
target_include_directories(dictation_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_SOURCE_DIR}/platform/tests ${CMAKE_SOURCE_DIR}/app/tests)
add_dependencies(dictation_bench ravlen-test-entry ravlen-a11y tiny-transducer)
target_compile_definitions(dictation_bench PRIVATE
  RAVLEN_TEST_ENTRY="$<TARGET_FILE:ravlen-test-entry>"
  RAVLEN_A11Y_HELPER="$<TARGET_FILE:ravlen-a11y>"
  RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
