# Fake services for tests: a loopback HTTPS server (certificates from the
# test TLS maker beside the fake cloud service) and the services built on it;
# a second loopback HTTPS server with its own test CA that serves each
# connection on a thread of its own, and the account service built on that.
add_library(ravlen-test-services STATIC
  ${CMAKE_SOURCE_DIR}/tools/test_services/https_server.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_services/fake_diag_service.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_services/fake_https.cpp
  ${CMAKE_SOURCE_DIR}/tools/test_services/fake_account_service.cpp)
target_include_directories(ravlen-test-services PUBLIC ${CMAKE_SOURCE_DIR}/tools/test_services)
target_link_libraries(ravlen-test-services PUBLIC ravlen-fake-cloud ravlen-platform-fake OpenSSL::SSL OpenSSL::Crypto
  Boost::headers fmt::fmt Threads::Threads)
