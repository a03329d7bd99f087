#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for tests: one connection at a time,
// one request per connection, answered by a handler.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "test_tls.h"

namespace ravlen::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool drop = false;  // close the connection without an answer
};

class HttpsServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  HttpsServer(const tools::TestTls& certs, Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  uint16_t port() const { return port_; }
  // "https://127.0.0.1:{port}"
  std::string base_url() const;

 private:
  void serve();
  void handle(int fd);

  Handler handler_;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port with nothing listening on it (connections are refused).
uint16_t unused_port();

}  // namespace ravlen::testing
