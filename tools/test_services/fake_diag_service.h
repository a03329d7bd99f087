#pragma once
// A fake of the diagnostics service: POST /api/diag over HTTPS on 127.0.0.1.
// It records every request and answers from a script of answers, or, when
// the script is empty, takes the report with a fresh "qz-" id.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "https_server.h"

namespace ravlen::testing {

class FakeDiagService {
 public:
  explicit FakeDiagService(const tools::TestTls& certs);

  std::string base_url() const { return server_.base_url(); }
  uint16_t port() const { return server_.port(); }

  // The next answer (in the order pushed).
  void push_answer(HttpResponse answer);
  void push_status(int status, std::string body = {});
  void push_drop();
  // Called for every request before it is answered (on the server's thread).
  void set_on_request(std::function<void(const HttpRequest&)> fn);

  std::vector<HttpRequest> requests() const;
  // The bodies of the requests on /api/diag.
  std::vector<std::string> bodies() const;
  size_t request_count() const;
  // The ids handed out so far.
  std::vector<std::string> issued_ids() const;

 private:
  HttpResponse answer(const HttpRequest& req);

  mutable std::mutex mutex_;
  std::deque<HttpResponse> script_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> ids_;
  std::function<void(const HttpRequest&)> on_request_;
  HttpsServer server_;  // last: it stops before the state above goes
};

}  // namespace ravlen::testing
