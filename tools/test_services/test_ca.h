#pragma once
// A certificate authority made at test time, and a server certificate it
// signs for 127.0.0.1 / localhost. Nothing of it exists outside the test run.
#include <filesystem>
#include <string>

namespace ravlen::testing {

struct TestCertificates {
  std::string ca_pem;           // the CA certificate, to trust
  std::string server_cert_pem;  // the server's certificate
  std::string server_key_pem;   // the server's private key
};

// A new CA (EC P-256) and a server certificate for IP 127.0.0.1 and DNS localhost.
TestCertificates make_test_certificates();

// Writes the CA certificate to a file (for clients that take a CA file).
void write_ca_file(const TestCertificates& certs, const std::filesystem::path& path);

}  // namespace ravlen::testing
