/*
 * Turns each account operation into one HTTPS request and its answer into a typed value or an
 * ApiError. The calls build a Request and hand it to send(), which may fall back to a mirror;
 * success_body() then separates failures from bodies worth parsing. Both sign-in calls merge the
 * machine identity into their JSON body, while me() carries it in headers. Tokens are arguments of
 * each call and are not stored here. The free functions at the end parse answers and referral
 * codes without touching the network.
 */
#include "ravlen/account.h"

#include <re2/re2.h>

#include <map>

#include "account_https.h"
#include "ravlen/utf8.h"

namespace ravlen::account {

struct AccountClient::Request {
  std::string method;
  // Begins with "/" and holds no host, so the same request can be sent to either origin.
  std::string path;
  std::vector<std::string> headers;
  std::optional<std::string> body;
};

struct AccountClient::Outcome {
  https::Answer answer;
};

namespace {

constexpr std::string_view kMePath = "/api/account/me";

std::string strip_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// A JSON object whose keys are written in ascending byte order.
json::Json object_of(const std::map<std::string, json::Json>& members) {
  json::Json out = json::Json::object();
  for (const auto& [key, value] : members) out[key] = value;
  return out;
}

// Sorts the top level only; nested objects keep the order they have, which is why me() sorts the
// "hw" object separately.
json::Json sorted(const json::Json& object) {
  std::map<std::string, json::Json> members;
  for (auto it = object.begin(); it != object.end(); ++it) members[it.key()] = it.value();
  return object_of(members);
}

// Used only after success_body() let the answer through, so the status is given as a plain 200
// even when the server sent, say, 201.
ApiError bad_response(const Error& e) { return ApiError{"bad_response", e.text(), 200}; }

// Two layers: the Result fails when the value has the wrong type, while the optional inside is
// empty when the key is missing or null.
Result<std::optional<std::string>> optional_string(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  auto text = json::get_string(*it);
  if (!text) return Error(fmt::format("{} at `{}`", text.error().text(), key));
  return std::optional<std::string>(std::move(*text));
}

// Unlike optional_string, a null is not taken as absent here: it goes on to get_string like any
// other value.
Result<std::string> required_string(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error(fmt::format("missing field `{}`", key));
  auto text = json::get_string(*it);
  if (!text) return Error(fmt::format("{} at `{}`", text.error().text(), key));
  return text;
}

Result<Me> me_from_json(const json::Json& value) {
  if (!value.is_object()) return Error(fmt::format("invalid type: {}, expected struct Me", json::type_name(value)));
  auto me = Me::deserialize_optional(value);
  if (!me) return me.error();
  // The first star opens the Result, the second the optional inside it. The object check above
  // keeps a JSON null from getting this far.
  return **me;
}

}  // namespace

const ServiceConfig& built_in_service() {
  static const ServiceConfig config{RAVLEN_ACCOUNT_BASE, RAVLEN_ACCOUNT_MIRROR, ""};
  return config;
}

std::string device_name_from_host(std::string_view host) {
  std::string_view name = utf8::trim(host);
  // A blank host name would otherwise give " (Linux)"; "box " gives "box (Linux)".
  if (name.empty()) return "Linux";
  return fmt::format("{} (Linux)", name);
}

AccountClient::AccountClient(std::string_view base) : AccountClient(base, built_in_service()) {}

AccountClient::AccountClient(std::string_view base, ServiceConfig service)
    : base_(strip_trailing_slashes(base)), ca_file_(std::move(service.ca_file)) {
  // Only the default service gets the mirror, so requests meant for another server, tokens
  // included, never go to it. The comparison uses the stripped base, so default_base must be
  // written without a trailing slash. The initialiser list moved only ca_file out of `service`,
  // which leaves both fields read here intact.
  if (base_ == service.default_base) mirror_ = std::move(service.mirror);
}

AccountClient& AccountClient::with_machine_identity(const hwid::MachineIdentity& identity) & {
  identity_ = hwid::identity_json(identity);
  machine_id_ = identity.machine;
  return *this;
}

// Lets the call be chained on a temporary. Inside, *this is an lvalue, so the other overload runs
// and there is no recursion. The result refers to the same object, so it must be moved into a
// value before the temporary ends.
AccountClient&& AccountClient::with_machine_identity(const hwid::MachineIdentity& identity) && {
  return std::move(with_machine_identity(identity));
}

AccountClient::Outcome AccountClient::send(const Request& request) const {
  // Builds a fresh https::Request from copies each time, so the original is still whole for a
  // second attempt.
  auto attempt = [&](const std::string& origin) {
    return https::perform(https::Request{request.method, origin + request.path, request.headers, request.body, ca_file_});
  };
  // A status such as 500 counts as an answer and is kept. When both origins fail, the mirror's
  // failure is the one reported.
  Outcome outcome{attempt(base_)};
  // Only a request that got no answer at all goes to the mirror, once.
  if (outcome.answer.transport_failed && mirror_) outcome.answer = attempt(*mirror_);
  return outcome;
}

namespace {

// The outcome as the raw success body, or the call's ApiError.
ApiResult<std::string> success_body(https::Answer answer) {
  // Tested first because without an answer there is no status to judge; the error then carries
  // status 0. Everything below 400 passes as success, so an unexpected page with such a status
  // surfaces later as "bad_response".
  if (answer.transport_failed) return ApiError{"network", std::move(answer.failure), 0};
  if (answer.status >= 400) return api_error_from_response(answer.status, answer.body);
  return std::move(answer.body);
}

// The answer was read (it must be JSON) but is not used.
ApiResult<Done> dropped(const ApiResult<json::Json>& answer) {
  if (!answer) return answer.error();
  return Done{};
}

}  // namespace

// Fails in one of three ways: "network" with status 0, the server's own error with its status, or
// "bad_response" when a successful answer is not valid JSON.
ApiResult<json::Json> AccountClient::post_json_value(std::string_view path, const json::Json& body) const {
  Request request{"POST", std::string(path), {"Content-Type: application/json"}, json::dump(body)};
  auto text = success_body(send(request).answer);
  if (!text) return text.error();
  auto value = json::parse_strict(*text);
  if (!value) return bad_response(value.error());
  return std::move(*value);
}

ApiResult<Session> AccountClient::post_json_session(std::string_view path, const json::Json& body) const {
  Request request{"POST", std::string(path), {"Content-Type: application/json"}, json::dump(body)};
  auto text = success_body(send(request).answer);
  if (!text) return text.error();
  // Takes the raw text, since read_session() does its own parsing; syntax errors and missing
  // fields therefore both end as "bad_response".
  auto session = read_session(*text);
  if (!session) return bad_response(session.error());
  return std::move(*session);
}

// Identity members replace body members of the same name. Sorting comes after the merge so that
// the added keys fall into order too; without an identity the body is still sorted.
json::Json AccountClient::with_identity(json::Json body) const {
  if (identity_)
    for (auto it = identity_->begin(); it != identity_->end(); ++it) body[it.key()] = it.value();
  return sorted(body);
}

ApiResult<Done> AccountClient::login_start(std::string_view email, std::string_view lang) const {
  return dropped(post_json_value("/api/account/login/start",
                                 object_of({{"email", std::string(email)}, {"lang", std::string(lang)}})));
}

ApiResult<Session> AccountClient::login_verify(std::string_view email, std::string_view code,
                                               std::string_view device_name, std::string_view platform,
                                               std::string_view lang,
                                               std::optional<std::string_view> referral) const {
  json::Json body = json::Json::object();
  body["email"] = std::string(email);
  body["code"] = std::string(code);
  body["device_name"] = std::string(device_name);
  body["platform"] = std::string(platform);
  body["lang"] = std::string(lang);
  if (referral) {
    // An unusable referral is dropped rather than failing the sign-in, and "ref_via" is sent only
    // together with a "ref".
    if (auto ref = normalize_referral(*referral)) {
      body["ref"] = *ref;
      body["ref_via"] = "installer";
    }
  }
  return post_json_session("/api/account/login/verify", with_identity(std::move(body)));
}

ApiResult<Session> AccountClient::google_exchange(std::string_view grant, std::string_view code_verifier,
                                                  std::string_view device_name, std::string_view platform,
                                                  std::string_view lang) const {
  json::Json body = json::Json::object();
  body["grant"] = std::string(grant);
  body["code_verifier"] = std::string(code_verifier);
  body["device_name"] = std::string(device_name);
  body["platform"] = std::string(platform);
  body["lang"] = std::string(lang);
  return post_json_session("/api/account/google/exchange", with_identity(std::move(body)));
}

// Sends no machine identity. The answer must hold a refresh_token again, which the caller keeps
// for the next renewal.
ApiResult<Session> AccountClient::refresh(std::string_view refresh_token) const {
  return post_json_session("/api/account/refresh", object_of({{"refresh_token", std::string(refresh_token)}}));
}

ApiResult<Done> AccountClient::logout(std::string_view refresh_token) const {
  return dropped(post_json_value("/api/account/logout", object_of({{"refresh_token", std::string(refresh_token)}})));
}

ApiResult<Me> AccountClient::me(std::string_view access_token) const {
  Request request{"GET", std::string(kMePath), {fmt::format("Authorization: Bearer {}", access_token)}, std::nullopt};
  // The machine headers go with the profile request and no other.
  if (machine_id_) {
    request.headers.push_back("X-Machine: " + *machine_id_);
    if (identity_) {
      if (auto it = identity_->find("legacy"); it != identity_->end() && it->is_string())
        request.headers.push_back("X-Machine-Legacy: " + it->get<std::string>());
      // A header holds only text, so the value goes as JSON; sorting an object's keys keeps that
      // text independent of the order they were stored in.
      if (auto it = identity_->find("hw"); it != identity_->end())
        request.headers.push_back("X-Machine-Hw: " + json::dump(it->is_object() ? sorted(*it) : *it));
    }
  }
  auto text = success_body(send(request).answer);
  if (!text) return text.error();
  auto me = read_me(*text);
  if (!me) return bad_response(me.error());
  return std::move(*me);
}

// Never fails itself. A 502 with an HTML page gives code "http", an empty message and status 502;
// in a JSON object, "error" and "message" are taken independently, each only if it is a string.
ApiError api_error_from_response(uint16_t status, std::string_view body) {
  auto parsed = json::parse_strict(body);
  json::Json value = parsed ? std::move(*parsed) : json::Json();
  ApiError e{"http", "", status};
  if (value.is_object()) {
    if (auto it = value.find("error"); it != value.end() && it->is_string()) e.code = it->get<std::string>();
    if (auto it = value.find("message"); it != value.end() && it->is_string()) e.message = it->get<std::string>();
  }
  return e;
}

// Fields are checked in order and the first problem is the one reported. Keys not looked up here
// are ignored.
Result<Session> read_session(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return parsed.error();
  const json::Json& v = *parsed;
  if (!v.is_object()) return Error(fmt::format("invalid type: {}, expected struct Session", json::type_name(v)));
  Session s;
  auto access = required_string(v, "access_token");
  if (!access) return access.error();
  s.access_token = std::move(*access);
  auto expires = v.find("expires_in");
  if (expires == v.end()) return Error("missing field `expires_in`");
  auto seconds = json::get_i64(*expires);
  if (!seconds) return Error(fmt::format("{} at `expires_in`", seconds.error().text()));
  s.expires_in = *seconds;
  auto refresh = required_string(v, "refresh_token");
  if (!refresh) return refresh.error();
  s.refresh_token = std::move(*refresh);
  auto device = optional_string(v, "device_id");
  if (!device) return device.error();
  s.device_id = std::move(*device);
  // A missing or null account leaves the field unset, but a malformed one fails the whole session.
  if (auto it = v.find("account"); it != v.end() && !it->is_null()) {
    auto me = me_from_json(*it);
    if (!me) return Error(fmt::format("{} at `account`", me.error().text()));
    s.account = std::move(*me);
  }
  return s;
}

Result<Me> read_me(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return parsed.error();
  return me_from_json(*parsed);
}

std::optional<std::string> normalize_referral(std::string_view text) {
  std::string code(utf8::trim(text));
  // Counts bytes after trimming. Non-ASCII text that passes this is still refused below.
  if (code.size() < 3 || code.size() > 20) return std::nullopt;
  for (char& c : code) {
    // " abc12 " gives "ABC12", while "ab-1" is refused at the hyphen. Raising the case first means
    // the check needs only capitals and digits.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return code;
}

std::optional<std::string> referral_from_installer_name(std::string_view path) {
  // ".ref-CODE", a browser's optional duplicate marker " (2)", then the
  // installer's extension at the very end.
  static const RE2 pattern(R"((?i)\.ref-([a-z0-9]{3,20})(?: ?\(\p{Nd}+\))?\.(?:exe|appimage)$)");
  // For "/tmp/App.ref-abc12 (2).AppImage" the name is cut to "App.ref-abc12 (2).AppImage", the
  // pattern captures "abc12", and the result is "ABC12". Both kinds of slash count as separators.
  std::string_view name = utf8::trim(path);
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string code;
  if (!RE2::PartialMatch(name, pattern, &code)) return std::nullopt;
  return normalize_referral(code);
}

}  // namespace ravlen::account
