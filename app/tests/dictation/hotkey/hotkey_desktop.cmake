ravlen_add_test(NAME hotkey_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkey_desktop_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake)
target_include_directories(hotkey_desktop_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_SOURCE_DIR}/platform/tests)
add_dependencies(hotkey_desktop_test ravlen-test-entry)
target_compile_definitions(hotkey_desktop_test PRIVATE RAVLEN_TEST_ENTRY="$<TARGET_FILE:ravlen-test-entry>")
