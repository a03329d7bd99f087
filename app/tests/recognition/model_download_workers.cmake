ravlen_add_test(NAME model_download_workers_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_download_workers_test.cpp LIBS ravlen-app ravlen-platform-fake)
add_dependencies(model_download_workers_test tiny-transducer)
target_include_directories(model_download_workers_test PRIVATE ${CMAKE_SOURCE_DIR}/core/tests)
target_compile_definitions(model_download_workers_test PRIVATE RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
