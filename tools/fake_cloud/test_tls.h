#pragma once
// TLS material for the fake cloud service and other loopback servers: an
// authority and a server certificate made on the spot (test_authority.h).
#include <string>
#include <vector>

namespace ravlen::tools {

struct TestTls {
  std::string ca_pem;    // the authority's certificate, to be trusted by the client
  std::string cert_pem;  // the server's certificate, issued by that authority
  std::string key_pem;   // the server's private key
};

// `names` become the certificate's subject alternative names: entries that
// parse as IPv4 or IPv6 addresses as IP names, the others as DNS names.
// Throws std::runtime_error on an OpenSSL failure (test set-up only).
TestTls make_test_tls(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

}  // namespace ravlen::tools
