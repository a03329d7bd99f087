ravlen_add_test(NAME websocket_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket_test.cpp
  LIBS ravlen-platform ravlen-fake-cloud)
target_include_directories(websocket_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/linux)
