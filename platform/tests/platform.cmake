ravlen_add_test(NAME platform_basics_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/basics_test.cpp
  LIBS ravlen-platform ravlen-platform-fake)
target_include_directories(platform_basics_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)

ravlen_add_test(NAME test_daemons_test LABELS desktop integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemons_test.cpp
  LIBS ravlen-platform ravlen-platform-fake ravlen-app)
target_include_directories(test_daemons_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
