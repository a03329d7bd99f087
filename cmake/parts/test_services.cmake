# Fake services for tests: a test CA made at run time, a loopback HTTPS
# server and the services built on it.
add_library(ravlen-test-services STATIC
  ${CMAKE_SOURCE_DIR}/tools/test_services/test_ca.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_services/https_server.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_services/fake_diag_service.cpp)
target_include_directories(ravlen-test-services PUBLIC ${CMAKE_SOURCE_DIR}/tools/test_services)
target_link_libraries(ravlen-test-services PUBLIC OpenSSL::SSL OpenSSL::Crypto fmt::fmt Threads::Threads)
