ravlen_add_test(NAME local_model_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_model_test.cpp LIBS ravlen-app ravlen-platform-fake)
add_dependencies(local_model_test tiny-transducer)
target_compile_definitions(local_model_test PRIVATE RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
