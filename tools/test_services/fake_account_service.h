#pragma once
// A fake of the account service over HTTPS on 127.0.0.1: the API host and its
// regional mirror, with certificates from a CA made for the test (its file is
// ca_file()). Both hosts share one state and speak the service's interface:
//
// - POST /api/account/login/start records the e-mail; /login/verify accepts
//   the code `code` and opens a session for that e-mail.
// - GET /auth/google/start records its query and answers 302 to the loopback
//   "/callback" it names, carrying a grant, an error or another state
//   (`google`); POST /api/account/google/exchange accepts a grant only with
//   the verifier whose SHA-256 is the challenge sent with it.
// - POST /api/account/refresh rotates: the old refresh token is spent
//   (401 "revoked" afterwards) and a new pair is handed out; unknown tokens
//   get 401 "auth". POST /api/account/logout ends a session.
// - GET /api/account/me needs "Bearer {a live access token}", else 401 "auth".
//
// Canned answers set with answer() replace the service's own for a route.
// A route can be held: its requests are carried out, and their answers wait
// at a gate until the route is released.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_https.h"
#include "ravlen/account.h"
#include "test_support.h"

namespace ravlen::testing {

class FakeAccountService {
 public:
  FakeAccountService();
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // The service with the API host as default base (or `base`), the mirror,
  // and the test CA.
  account::ServiceConfig config(std::optional<std::string> base = std::nullopt) const;
  account::AccountClient client() const;
  std::filesystem::path ca_file() const { return dir.path() / "ca.pem"; }

  // Canned answers by "METHOD /path" (query left out); status 0 drops the connection.
  void answer(const std::string& route, const Reply& reply);  // both hosts
  void answer_api(const std::string& route, const Reply& reply);
  void answer_mirror(const std::string& route, const Reply& reply);
  void clear_answers();

  // A new session for the e-mail, as a sign-in would hand it out.
  account::Session open_session(const std::string& email);
  // Every refresh token handed out so far is refused with 401 "revoked".
  void revoke_all();
  // Every access token handed out so far is refused with 401 "auth".
  void expire_access_tokens();

  // Holds the answers of a route until release(); wait_held waits (for real,
  // with a limit that only stops a broken run) until n answers wait.
  void hold(const std::string& route);
  bool wait_held(const std::string& route, size_t n = 1);
  void release(const std::string& route);

  enum class GoogleReply { Grant, Error, WrongState };
  struct GoogleStart {
    std::map<std::string, std::string> query;  // decoded
    std::string target;                        // as sent
  };
  std::vector<GoogleStart> google_starts() const;

  // Every request to either host, in arrival order.
  std::vector<RecordedRequest> requests() const;
  size_t count(const std::string& route) const;
  // The refresh tokens that /logout ended.
  std::vector<std::string> logged_out() const;
  // Everything secret that went over the wire: tokens, codes, grants,
  // verifiers, challenges, states.
  std::vector<std::string> secrets() const;

  // What the service does (set before the requests).
  std::string code = "123456";
  int64_t expires_in = 3600;
  GoogleReply google = GoogleReply::Grant;
  std::string google_error = "expired";
  std::optional<std::string> google_email = std::string("g.user@example.test");

  TempDir dir;
  TestCa ca;
  FakeHttpsServer api, mirror;

 private:
  struct Live {
    std::string email;
    bool spent = false;
  };
  Reply handle(const RecordedRequest& r, bool on_mirror);
  Reply serve(const std::string& route, const RecordedRequest& r);
  Reply session_reply(const std::string& email, bool with_profile);
  Reply google_start(const RecordedRequest& r);
  Reply google_exchange(const json::Json& body);
  Reply refresh(const json::Json& body);
  Reply me(const RecordedRequest& r);

  mutable std::mutex mutex_;
  std::condition_variable gate_cv_;
  std::map<std::string, Reply> api_answers_, mirror_answers_;
  std::set<std::string> held_;
  std::map<std::string, size_t> waiting_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, Live> refresh_tokens_;
  std::map<std::string, std::string> access_tokens_;  // token -> e-mail
  std::map<std::string, std::string> grants_;         // grant -> challenge
  std::vector<GoogleStart> google_starts_;
  std::vector<std::string> logged_out_;
  std::vector<std::string> secrets_;
  int next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace ravlen::testing
