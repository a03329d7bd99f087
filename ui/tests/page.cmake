# Page tests: Debian's Chromium, headless, driven by playwright-core (from
# scripts/setup) against the page server; run by node's own test runner.
find_program(RAVLEN_NODE node REQUIRED)
find_program(RAVLEN_CHROMIUM chromium REQUIRED)
file(GLOB ravlen_page_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
list(SORT ravlen_page_tests)
add_test(NAME page_test
  COMMAND ${RAVLEN_NODE} --test --test-concurrency=2 ${ravlen_page_tests})
set_tests_properties(page_test PROPERTIES LABELS page TIMEOUT 900
  ENVIRONMENT "RAVLEN_PAGE_SERVER=$<TARGET_FILE:ravlen-page-server>;RAVLEN_PLAYWRIGHT=${RAVLEN_THIRD_PARTY}/playwright-core;RAVLEN_CHROMIUM=${RAVLEN_CHROMIUM};RAVLEN_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots")
