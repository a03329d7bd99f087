/*
 * Logs requests, queues scripted answers and counts ids behind one mutex, and hands answer() to an
 * HttpsServer as its handler. Tests fill the queue while the server's thread takes from its front,
 * so the accessors return copies made under the lock. A request is logged before its path and
 * method are checked, so refused ones count too.
 */
#include "fake_diag_service.h"

#include <fmt/format.h>

namespace ravlen::testing {

FakeDiagService::FakeDiagService(const tools::TestTls& certs)
    : server_(certs, [this](const HttpRequest& req) { return answer(req); }) {}

void FakeDiagService::push_answer(HttpResponse answer) {
  std::lock_guard l(mutex_);
  script_.push_back(std::move(answer));
}

void FakeDiagService::push_status(int status, std::string body) {
  push_answer(HttpResponse{status, std::move(body)});
}

void FakeDiagService::push_drop() {
  HttpResponse r;
  r.drop = true;
  push_answer(r);
}

void FakeDiagService::set_on_request(std::function<void(const HttpRequest&)> fn) {
  std::lock_guard l(mutex_);
  on_request_ = std::move(fn);
}

std::vector<HttpRequest> FakeDiagService::requests() const {
  std::lock_guard l(mutex_);
  return requests_;
}

std::vector<std::string> FakeDiagService::bodies() const {
  std::lock_guard l(mutex_);
  std::vector<std::string> out;
  for (const auto& r : requests_)
    if (r.target == "/api/diag") out.push_back(r.body);
  return out;
}

size_t FakeDiagService::request_count() const {
  std::lock_guard l(mutex_);
  return requests_.size();
}

std::vector<std::string> FakeDiagService::issued_ids() const {
  std::lock_guard l(mutex_);
  return ids_;
}

HttpResponse FakeDiagService::answer(const HttpRequest& req) {
  std::function<void(const HttpRequest&)> hook;
  {
    std::lock_guard l(mutex_);
    requests_.push_back(req);
    hook = on_request_;
  }
  // Runs on a copy with the mutex released, so the hook may call push_answer() or requests()
  // without deadlock; an answer it pushes can already serve this request.
  if (hook) hook(req);
  std::lock_guard l(mutex_);
  if (req.target != "/api/diag") return HttpResponse{404, "{\"error\":\"not found\"}"};
  if (req.method != "POST") return HttpResponse{405, {}};
  // A 404 or 405 has returned by now and uses up no scripted answer.
  if (!script_.empty()) {
    HttpResponse r = std::move(script_.front());
    script_.pop_front();
    return r;
  }
  // Scripted answers do not advance the number: the first id is qz-00000001 however many went
  // before.
  std::string id = fmt::format("qz-{:08d}", ids_.size() + 1);
  ids_.push_back(id);
  return HttpResponse{201, "{\"id\":\"" + id + "\"}"};
}

}  // namespace ravlen::testing
