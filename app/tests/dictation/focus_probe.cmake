ravlen_add_test(NAME focus_probe_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/focus_probe_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

# The probe against Chromium (driven by playwright-core) on a private desktop.
find_program(RAVLEN_NODE node REQUIRED)
find_program(RAVLEN_CHROMIUM chromium REQUIRED)
ravlen_add_test(NAME browser_editor_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/browser_editor_desktop_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake)
target_include_directories(browser_editor_desktop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
add_dependencies(browser_editor_desktop_test ravlen-a11y)
target_compile_definitions(browser_editor_desktop_test PRIVATE
  RAVLEN_A11Y_HELPER="$<TARGET_FILE:ravlen-a11y>"
  RAVLEN_NODE="${RAVLEN_NODE}" RAVLEN_CHROMIUM="${RAVLEN_CHROMIUM}"
  RAVLEN_PLAYWRIGHT="${RAVLEN_THIRD_PARTY}/playwright-core"
  RAVLEN_BROWSER_EDITORS="${CMAKE_CURRENT_LIST_DIR}/browser_editors.mjs")
