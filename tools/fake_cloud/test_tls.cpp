/*
 * Makes an authority for the one call and issues a server certificate from it, with each given
 * name entered as an IP or DNS name.
 */
#include "test_tls.h"

#include <arpa/inet.h>

#include "test_authority.h"

namespace ravlen::tools {
namespace {

bool is_ip(const std::string& s) {
  unsigned char buf[16];
  // inet_pton returns 1 only for a complete address; 16 bytes hold either family.
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

TestTls make_test_tls(const std::vector<std::string>& names) {
  std::string alt_names;
  for (const auto& n : names) {
    if (!alt_names.empty()) alt_names += ',';
    alt_names += is_ip(n) ? "IP:" : "DNS:";
    alt_names += n;
  }
  testing::TestAuthority authority;
  testing::TestAuthority::Issued server = authority.issue(names.empty() ? "server" : names.front(), alt_names);
  return TestTls{authority.cert_pem(), std::move(server.cert_pem), std::move(server.key_pem)};
}

}  // namespace ravlen::tools
