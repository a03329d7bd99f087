ravlen_add_test(NAME page_commands_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prefs_commands_test.cpp ${CMAKE_CURRENT_LIST_DIR}/command_inputs_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

# The commands from a page in the GTK shell on Xvfb, with the X11 clipboard,
# a PulseAudio null sink and the X11 dictation-key hooks.
ravlen_add_test(NAME page_commands_desktop_test LABELS desktop TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_commands_desktop_test.cpp
  LIBS ravlen-app ravlen-platform ravlen-platform-fake)
target_include_directories(page_commands_desktop_test PRIVATE
  ${CMAKE_SOURCE_DIR}/platform/linux ${CMAKE_SOURCE_DIR}/platform/tests)
ravlen_embed_table(page_commands_desktop_test FUNCTION ravlen::testing::command_page_assets
  ROOT ${CMAKE_CURRENT_LIST_DIR}/command_page SCRIPT app.js)
