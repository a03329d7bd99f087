ravlen_add_test(NAME assets_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp LIBS ravlen-app ravlen-platform-fake OpenSSL::Crypto)
ravlen_embed_table(assets_test FUNCTION ravlen::testing::page_assets ROOT ${CMAKE_CURRENT_LIST_DIR}/page SCRIPT app.js)
target_compile_definitions(assets_test PRIVATE RAVLEN_TEST_PAGE_DIR="${CMAKE_CURRENT_LIST_DIR}/page"
  RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
