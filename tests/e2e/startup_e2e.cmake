ravlen_add_test(NAME startup_e2e_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_e2e_test.cpp
  LIBS ravlen-app ravlen-platform-fake PkgConfig::GTK PkgConfig::X11LIBS)
add_dependencies(startup_e2e_test amber-pelican-testbed ravlen-sni-watcher tiny-transducer)
target_include_directories(startup_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/app/tests ${CMAKE_SOURCE_DIR}/core/tests)
target_compile_definitions(startup_e2e_test PRIVATE
  RAVLEN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  RAVLEN_TESTBED="$<TARGET_FILE:amber-pelican-testbed>" RAVLEN_SNI_WATCHER="$<TARGET_FILE:ravlen-sni-watcher>"
  RAVLEN_TINY_MODEL_DIR="${CMAKE_BINARY_DIR}/testdata/tiny-transducer")
