ravlen_add_test(NAME cloud_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

ravlen_add_test(NAME cloud_job_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_job_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake ravlen-fake-cloud)
target_include_directories(cloud_job_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)

ravlen_add_test(NAME history_retry_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_retry_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake ravlen-fake-cloud)
target_include_directories(history_retry_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
add_dependencies(history_retry_test tiny-transducer)
target_compile_definitions(history_retry_test PRIVATE RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
