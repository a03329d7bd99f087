ravlen_add_test(NAME model_workers_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/model_workers_test.cpp LIBS ravlen-app ravlen-platform-fake)
