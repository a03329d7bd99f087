# The page script's render in headless Chromium (a script, not Google Benchmark):
#   cmake --build build --target page_bench
find_program(RAVLEN_NODE node REQUIRED)
find_program(RAVLEN_CHROMIUM chromium REQUIRED)
add_custom_target(page_bench
  COMMAND ${CMAKE_COMMAND} -E env RAVLEN_PAGE_SERVER=$<TARGET_FILE:ravlen-page-server>
          RAVLEN_PLAYWRIGHT=${RAVLEN_THIRD_PARTY}/playwright-core RAVLEN_CHROMIUM=${RAVLEN_CHROMIUM}
          ${RAVLEN_NODE} ${CMAKE_CURRENT_LIST_DIR}/page_render.mjs
  DEPENDS ravlen-page-server
  USES_TERMINAL VERBATIM)
