#pragma once
// The one HTTPS exchange of the account client, on libcurl.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravlen::account::https {

struct Request {
  std::string method;                // "GET" or "POST"
  std::string url;                   // https only
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::string ca_file;               // trusted roots; empty: the system's store
};

// Either a transport failure (no usable HTTP answer: name resolution,
// connection, TLS, time-out) with libcurl's text, or the status and body.
struct Answer {
  bool transport_failed = false;
  std::string failure;
  uint16_t status = 0;
  std::string body;
};

Answer perform(const Request& request);

}  // namespace ravlen::account::https
