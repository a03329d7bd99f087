#pragma once
// A certification authority and server certificates made on the spot, so
// that tests run TLS servers on loopback without any key kept on disk.
// Throws std::runtime_error on an OpenSSL failure (test set-up only).
#include <memory>
#include <string>

namespace ravlen::testing {

// A fresh authority with a P-256 key, valid for a week.
class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }

  struct Issued {
    std::string cert_pem;
    std::string key_pem;
  };
  // A server certificate with a fresh P-256 key. `alt_names` are its subject
  // alternative names as OpenSSL writes them ("IP:127.0.0.1,DNS:localhost"),
  // none when empty.
  Issued issue(const std::string& common_name, const std::string& alt_names);

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

}  // namespace ravlen::testing
