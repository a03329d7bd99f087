ravlen_add_test(NAME model_store_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_store_test.cpp
  LIBS ravlen-core ravlen-platform-fake)

ravlen_add_test(NAME model_download_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_download_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
target_compile_definitions(model_download_test PRIVATE RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
