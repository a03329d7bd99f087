ravlen_add_test(NAME dictation_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_loop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dictation_finish_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

ravlen_add_test(NAME dictation_engines_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dictation_integration_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake ravlen-fake-cloud)
target_include_directories(dictation_engines_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
add_dependencies(dictation_engines_test tiny-transducer)
target_compile_definitions(dictation_engines_test PRIVATE RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
