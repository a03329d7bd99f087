/*
 * Plays the account service in memory behind two servers, api and mirror, which share one set of
 * tokens, grants and recorded requests. Both pass requests to handle, which records them, takes
 * the canned answer for the route or lets serve work one out, and can hold the finished reply
 * until release. A Google sign-in runs from google_start through a grant to google_exchange, an
 * email sign-in through login/verify, and both end in session_reply, whose tokens refresh and me
 * then look up. mutex_ guards this state: handle takes it, and serve and the methods it calls rely
 * on it being held.
 */
#include "fake_account_service.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>

#include "ravlen/json.h"

namespace ravlen::testing {

namespace {

using json::Json;

Reply json_reply(unsigned status, const Json& body) { return Reply{status, json::dump(body), {}}; }

// An empty message leaves its field out, so a plain "not_found" gives {"error":"not_found"}.
Reply error_reply(unsigned status, const std::string& code, const std::string& message = {}) {
  Json body = Json::object();
  body["error"] = code;
  if (!message.empty()) body["message"] = message;
  return json_reply(status, body);
}

// Base64url without padding, written here on its own (not with the
// program's helpers, which the tests check against it).
std::string b64url(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte. For a 32-byte digest the
  // buffer is 4 * 11 + 1 = 45 bytes, the encoded length 44, and 43 once the single '=' is
  // stripped.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string sha256_b64url(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return b64url(digest, sizeof digest);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present and valid, or the '%' is kept as it is. "%40" becomes 4 * 16 + 0
    // = 64, which is '@', while "%4" at the end stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> query_of(const std::string& target) {
  std::map<std::string, std::string> out;
  size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = piece.find('=');
    // A piece without '=' gets an empty value, and emplace keeps the first of repeated names:
    // "?a=1&b&a=2" gives a = "1" and b = "".
    out.emplace(decode(piece.substr(0, eq)), eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1)));
  }
  return out;
}

// A missing field and one that is not a string both read as empty, so callers treat them like a
// wrong value.
std::string text_of(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key for canned answers, holds and counts: method and path without the query, such as "GET
// /api/account/me".
std::string route_of(const RecordedRequest& r) { return r.method + " " + r.target.substr(0, r.target.find('?')); }

}  // namespace

FakeAccountService::FakeAccountService()
    : api(ca.server_identity("IP:127.0.0.1,DNS:localhost"), [this](const RecordedRequest& r) { return handle(r, false); }),
      mirror(ca.server_identity("IP:127.0.0.1"), [this](const RecordedRequest& r) { return handle(r, true); }) {
  ca.write_cert(ca_file());
}

FakeAccountService::~FakeAccountService() {
  std::lock_guard lock(mutex_);
  // Requests parked in handle wait without a time limit, so they must be let go before the servers
  // are torn down.
  stopping_ = true;
  held_.clear();
  gate_cv_.notify_all();
}

account::ServiceConfig FakeAccountService::config(std::optional<std::string> base) const {
  // base replaces only the main address; the mirror and the authority file stay those of this
  // service.
  return account::ServiceConfig{base.value_or(api.origin()), mirror.origin(), ca_file().string()};
}

account::AccountClient FakeAccountService::client() const { return account::AccountClient(api.origin(), config()); }

void FakeAccountService::answer(const std::string& route, const Reply& reply) {
  answer_api(route, reply);
  answer_mirror(route, reply);
}

void FakeAccountService::answer_api(const std::string& route, const Reply& reply) {
  std::lock_guard lock(mutex_);
  api_answers_[route] = reply;
}

void FakeAccountService::answer_mirror(const std::string& route, const Reply& reply) {
  std::lock_guard lock(mutex_);
  mirror_answers_[route] = reply;
}

void FakeAccountService::clear_answers() {
  std::lock_guard lock(mutex_);
  api_answers_.clear();
  mirror_answers_.clear();
}

account::Session FakeAccountService::open_session(const std::string& email) {
  std::lock_guard lock(mutex_);
  // Leaves the same records as session_reply but without a request, so a test can begin signed in.
  // An id of 7 gives acc-7, ref-7 and dev-7.
  const int id = next_id_++;
  account::Session s{"acc-" + std::to_string(id), expires_in, "ref-" + std::to_string(id),
                     "dev-" + std::to_string(id), Me{email}};
  refresh_tokens_[s.refresh_token] = Live{email};
  access_tokens_[s.access_token] = email;
  secrets_.insert(secrets_.end(), {s.access_token, s.refresh_token});
  return s;
}

void FakeAccountService::revoke_all() {
  std::lock_guard lock(mutex_);
  // The tokens are marked and not erased, so refresh answers "revoked" for them and not the "auth"
  // it gives for unknown ones.
  for (auto& [token, live] : refresh_tokens_) live.spent = true;
}

void FakeAccountService::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // Refresh tokens are untouched, so a client refused by me can still get a new access token.
  access_tokens_.clear();
}

void FakeAccountService::hold(const std::string& route) {
  std::lock_guard lock(mutex_);
  held_.insert(route);
}

bool FakeAccountService::wait_held(const std::string& route, size_t n) {
  std::unique_lock lock(mutex_);
  // Counts requests waiting at this moment, not those that have passed. False means that n were
  // not there within 30 seconds.
  return gate_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_[route] >= n; });
}

void FakeAccountService::release(const std::string& route) {
  std::lock_guard lock(mutex_);
  held_.erase(route);
  gate_cv_.notify_all();
}

std::vector<FakeAccountService::GoogleStart> FakeAccountService::google_starts() const {
  std::lock_guard lock(mutex_);
  return google_starts_;
}

std::vector<RecordedRequest> FakeAccountService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeAccountService::count(const std::string& route) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  // Adds 1 for each match, over both servers, including requests whose answers are still held.
  for (const auto& r : requests_) n += route_of(r) == route;
  return n;
}

std::vector<std::string> FakeAccountService::logged_out() const {
  std::lock_guard lock(mutex_);
  return logged_out_;
}

std::vector<std::string> FakeAccountService::secrets() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

Reply FakeAccountService::handle(const RecordedRequest& r, bool on_mirror) {
  const std::string route = route_of(r);
  std::unique_lock lock(mutex_);
  requests_.push_back(r);
  const auto& canned = on_mirror ? mirror_answers_ : api_answers_;
  auto it = canned.find(route);
  // A canned answer bypasses serve, so it creates or spends no tokens. The reply is a copy, and
  // changing the canned answers during a hold does not alter it.
  Reply reply = it != canned.end() ? it->second : serve(route, r);
  // The request has done its work at the service; only its answer waits.
  if (held_.count(route)) {
    ++waiting_[route];
    gate_cv_.notify_all();
    // The wait gives up the lock, so other requests and the test's calls go on while this one is
    // held.
    gate_cv_.wait(lock, [&] { return stopping_ || !held_.count(route); });
    --waiting_[route];
  }
  return reply;
}

// Called with the lock held.
Reply FakeAccountService::serve(const std::string& route, const RecordedRequest& r) {
  if (route == "GET /auth/google/start") return google_start(r);
  if (route == "GET /api/account/me") return me(r);
  // The GET routes are dealt with above because they carry no JSON body. From here on a bad body
  // gets 400 even when the route is unknown.
  auto parsed = json::parse_strict(r.body);
  if (!parsed || !parsed->is_object()) return error_reply(400, "bad_request", "Not JSON");
  const Json& body = *parsed;
  if (route == "POST /api/account/login/start") return json_reply(200, Json{{"sent", true}});
  if (route == "POST /api/account/login/verify") {
    if (text_of(body, "code") != code) return error_reply(400, "bad_code", "Wrong code");
    return session_reply(text_of(body, "email"), true);
  }
  if (route == "POST /api/account/google/exchange") return google_exchange(body);
  if (route == "POST /api/account/refresh") return refresh(body);
  if (route == "POST /api/account/logout") {
    const std::string token = text_of(body, "refresh_token");
    // Recorded even if the token is unknown, and the answer is 200 either way. Access tokens stay
    // valid after a logout.
    logged_out_.push_back(token);
    if (auto it = refresh_tokens_.find(token); it != refresh_tokens_.end()) it->second.spent = true;
    return json_reply(200, Json::object());
  }
  return error_reply(404, "not_found");
}

Reply FakeAccountService::session_reply(const std::string& email, bool with_profile) {
  // Ids come from one counter shared with open_session and the grants, so tokens do not repeat
  // within a service.
  const int id = next_id_++;
  const std::string access = "acc-" + std::to_string(id), refresh_token = "ref-" + std::to_string(id);
  refresh_tokens_[refresh_token] = Live{email};
  access_tokens_[access] = email;
  secrets_.insert(secrets_.end(), {access, refresh_token});
  Json body = Json::object();
  body["access_token"] = access;
  body["expires_in"] = expires_in;
  body["refresh_token"] = refresh_token;
  body["device_id"] = "dev-" + std::to_string(id);
  if (with_profile) body["account"] = Json{{"email", email}};
  return json_reply(200, body);
}

Reply FakeAccountService::google_start(const RecordedRequest& r) {
  GoogleStart start{query_of(r.target), r.target};
  // Stored before the lookups below, since operator[] adds an empty entry for a missing name and
  // the record should hold just what was sent.
  google_starts_.push_back(start);
  const std::string state = start.query["app_state"], challenge = start.query["code_challenge"];
  secrets_.insert(secrets_.end(), {state, challenge});
  std::string location = "http://127.0.0.1:" + start.query["port"] + "/callback?app_state=";
  location += google == GoogleReply::WrongState ? "someone-else" : state;
  if (google == GoogleReply::Error) {
    location += "&error=" + google_error;
  } else {
    const std::string grant = "grant-" + std::to_string(next_id_++);
    // The challenge is kept under the grant so that google_exchange can check the verifier against
    // it. In the error case there is no grant to exchange.
    grants_[grant] = challenge;
    secrets_.push_back(grant);
    location += "&grant=" + grant;
  }
  return Reply{302, "", {{"Location", location}}};
}

Reply FakeAccountService::google_exchange(const Json& body) {
  const std::string grant = text_of(body, "grant"), verifier = text_of(body, "code_verifier");
  secrets_.push_back(verifier);
  auto it = grants_.find(grant);
  if (it == grants_.end()) return error_reply(400, "bad_grant", "Unknown grant");
  // Compared before the erase, which ends the life of the stored challenge. A wrong verifier
  // therefore uses up the grant as well.
  const bool matches = sha256_b64url(verifier) == it->second;
  grants_.erase(it);  // a grant is good for one try
  if (!matches) return error_reply(400, "pkce", "Verifier mismatch");
  return session_reply(google_email.value_or(""), google_email.has_value());
}

Reply FakeAccountService::refresh(const Json& body) {
  auto it = refresh_tokens_.find(text_of(body, "refresh_token"));
  if (it == refresh_tokens_.end()) return error_reply(401, "auth", "Please sign in again");
  if (it->second.spent) return error_reply(401, "revoked");
  // Each refresh token works once: after ref-3 has been exchanged, sending it again gives
  // "revoked". The new reply carries no account.
  it->second.spent = true;
  return session_reply(it->second.email, false);
}

Reply FakeAccountService::me(const RecordedRequest& r) {
  const std::string auth = r.header("Authorization").value_or("");
  const std::string prefix = "Bearer ";
  // The header must begin with exactly "Bearer "; without it the lookup is skipped and the answer
  // is the same 401 as for an unknown token.
  auto it = auth.rfind(prefix, 0) == 0 ? access_tokens_.find(auth.substr(prefix.size())) : access_tokens_.end();
  if (it == access_tokens_.end()) return error_reply(401, "auth", "Please sign in again");
  return json_reply(200, Json{{"email", it->second}});
}

}  // namespace ravlen::testing
