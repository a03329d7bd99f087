ravlen_add_test(NAME x11_text_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_text_test.cpp
  LIBS ravlen-platform ravlen-platform-fake)
target_include_directories(x11_text_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)

# A GTK window with a plain and a password entry, driven over its standard input.
add_executable(ravlen-test-entry ${CMAKE_CURRENT_LIST_DIR}/gtk_entry_main.cpp)
target_link_libraries(ravlen-test-entry PRIVATE PkgConfig::GTK)

ravlen_add_test(NAME x11_text_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_text_desktop_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake)
target_include_directories(x11_text_desktop_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(x11_text_desktop_test ravlen-test-entry ravlen-a11y)
target_compile_definitions(x11_text_desktop_test PRIVATE
  RAVLEN_TEST_ENTRY="$<TARGET_FILE:ravlen-test-entry>"
  RAVLEN_A11Y_HELPER="$<TARGET_FILE:ravlen-a11y>")
