ravlen_add_test(NAME cloud_client_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cloud_io_test.cpp
  LIBS ravlen-core ravlen-platform-fake)

ravlen_add_test(NAME cloud_stream_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_stream_test.cpp
  LIBS ravlen-core ravlen-platform ravlen-fake-cloud)
target_include_directories(cloud_stream_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
