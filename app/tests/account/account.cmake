ravlen_add_test(NAME token_cache_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_cache_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
