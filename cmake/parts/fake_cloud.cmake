# The fake cloud recognition service (tests and benchmarks) and the test TLS
# material it serves with (made by the test authority of ravlen-platform-fake).
add_library(ravlen-fake-cloud STATIC
  ${CMAKE_SOURCE_DIR}/tools/fake_cloud/fake_cloud.cpp
  ${CMAKE_SOURCE_DIR}/tools/fake_cloud/test_tls.cpp)
target_include_directories(ravlen-fake-cloud PUBLIC ${CMAKE_SOURCE_DIR}/tools/fake_cloud)
target_link_libraries(ravlen-fake-cloud PUBLIC ravlen-core ravlen-platform-fake OpenSSL::SSL OpenSSL::Crypto Boost::headers)
