ravlen_add_test(NAME token_cache_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_cache_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
ravlen_add_test(NAME google_request_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/google_request_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
ravlen_add_test(NAME google_listener_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/google_listener_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
ravlen_add_test(NAME account_commands_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_commands_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
ravlen_add_test(NAME account_poll_test LABELS integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_poll_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
ravlen_add_test(NAME account_cloud_test LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_test.cpp
  LIBS ravlen-app ravlen-platform-fake)
ravlen_add_test(NAME account_keyring_test LABELS integration desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_keyring_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
target_include_directories(account_keyring_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
ravlen_add_test(NAME account_keyring_wait_test LABELS integration desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_keyring_wait_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services)
target_include_directories(account_keyring_wait_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
ravlen_add_test(NAME account_keyring_locked_test LABELS integration desktop
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/account_keyring_locked_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services PkgConfig::SECRET)
target_include_directories(account_keyring_locked_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/linux)
ravlen_add_test(NAME google_e2e_test LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/google_e2e_test.cpp
  LIBS ravlen-app ravlen-platform-fake ravlen-test-services PkgConfig::GTK)
target_compile_definitions(google_e2e_test PRIVATE
  RAVLEN_PLAYWRIGHT="${CMAKE_SOURCE_DIR}/third_party/npm/playwright-core")
