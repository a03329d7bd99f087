# Start-up of the whole program against the bare shell.
add_executable(bare_shell ${CMAKE_CURRENT_LIST_DIR}/bare_shell_main.cpp)
target_link_libraries(bare_shell PRIVATE ravlen-app)
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE ravlen-app ravlen-platform-fake GTest::gtest PkgConfig::GTK
  PkgConfig::X11LIBS)
target_include_directories(startup_bench PRIVATE ${CMAKE_SOURCE_DIR}/app/tests)
add_dependencies(startup_bench amber-pelican-testbed bare_shell ravlen-sni-watcher tiny-transducer)
target_compile_definitions(startup_bench PRIVATE
  RAVLEN_TESTBED="$<TARGET_FILE:amber-pelican-testbed>" RAVLEN_BARE_SHELL="$<TARGET_FILE:bare_shell>"
  RAVLEN_SNI_WATCHER="$<TARGET_FILE:ravlen-sni-watcher>"
  RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
