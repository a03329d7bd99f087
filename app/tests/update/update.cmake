ravlen_add_test(NAME update_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_flow_test.cpp ${CMAKE_CURRENT_LIST_DIR}/update_parts_test.cpp
  LIBS ravlen-app ravlen-platform-fake)

# Packages, keys and install roots for the integration, restart and benchmark runs.
add_library(ravlen-update-testkit STATIC ${CMAKE_CURRENT_LIST_DIR}/update_packages.cpp)
target_include_directories(ravlen-update-testkit PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ravlen-update-testkit PUBLIC ravlen-platform-fake PkgConfig::LIBARCHIVE PkgConfig::SODIUM OpenSSL::Crypto)

ravlen_add_test(NAME update_install_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_install_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-update-testkit ravlen-test-services)

# The restart test runs a copy of this helper as the installed version 0.1.20.
add_executable(update_restart_helper ${CMAKE_CURRENT_LIST_DIR}/update_restart_helper.cpp)
target_link_libraries(update_restart_helper PRIVATE ravlen-app)
ravlen_add_test(NAME update_restart_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_restart_test.cpp
  LIBS ravlen-update-testkit ravlen-core ravlen-test-services)
target_compile_definitions(update_restart_test PRIVATE RAVLEN_UPDATE_HELPER="$<TARGET_FILE:update_restart_helper>")
add_dependencies(update_restart_test update_restart_helper)
