add_executable(ravlen-sni-watcher ${CMAKE_CURRENT_LIST_DIR}/sni_watcher.cpp)
target_link_libraries(ravlen-sni-watcher PRIVATE PkgConfig::GTK)

ravlen_add_test(NAME shell_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_desktop_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tray_folder_desktop_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
ravlen_embed_table(shell_desktop_test FUNCTION ravlen::testing::page_assets ROOT ${CMAKE_CURRENT_LIST_DIR}/page
  SCRIPT app.js)
add_dependencies(shell_desktop_test ravlen-sni-watcher)
target_compile_definitions(shell_desktop_test PRIVATE
  RAVLEN_SNI_WATCHER="$<TARGET_FILE:ravlen-sni-watcher>"
  RAVLEN_SCREENSHOT="${CMAKE_BINARY_DIR}/shell_window.png")

ravlen_add_test(NAME page_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_desktop_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
target_compile_definitions(page_desktop_test PRIVATE
  RAVLEN_PAGE_SCREENSHOT_EN="${CMAKE_BINARY_DIR}/page_window_en.png"
  RAVLEN_PAGE_SCREENSHOT_RU_DARK="${CMAKE_BINARY_DIR}/page_window_ru_dark.png")
