ravlen_add_test(NAME program_desktop_test LABELS desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_desktop_test.cpp
  LIBS ravlen-app ravlen-platform-fake PkgConfig::GTK PkgConfig::X11LIBS)
add_dependencies(program_desktop_test amber-pelican ravlen-sni-watcher)
target_compile_definitions(program_desktop_test PRIVATE
  RAVLEN_PROGRAM="$<TARGET_FILE:amber-pelican>" RAVLEN_SNI_WATCHER="$<TARGET_FILE:ravlen-sni-watcher>")
