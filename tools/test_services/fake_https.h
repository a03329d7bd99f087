#pragma once
// Loopback HTTPS for tests: a certificate authority made at test time and a
// small HTTPS server on 127.0.0.1 that records every request and answers it
// through a handler. One request per connection; each connection is served
// on a thread of its own, so a handler that holds its answer holds only its
// own client.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ravlen::testing {

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// A fresh P-256 certificate authority; server_identity() signs server certificates.
class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return cert_pem_; }
  // Subject alternative names such as "IP:127.0.0.1" or "DNS:localhost".
  TlsIdentity server_identity(const std::string& alt_names) const;
  void write_cert(const std::filesystem::path& file) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string cert_pem_;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  // The value of the first header with this name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;  // 0: the connection is closed without an answer
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Announce the whole body but send only this many bytes of it, then close.
  std::optional<size_t> cut_after;
};

class FakeHttpsServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  FakeHttpsServer(const TlsIdentity& identity, Handler handler);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that refuses every connection (bound, never
// listening) for the lifetime of the object.
class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace ravlen::testing
