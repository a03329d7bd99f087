ravlen_add_test(NAME model_store_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_store_test.cpp
  LIBS ravlen-core ravlen-platform-fake)
