#pragma once
// The client of the account service's HTTPS JSON interface under
// "/api/account/": sign-in code, e-mail sign-in, Google grant exchange, token
// refresh, sign-out and the account profile. Every call blocks and returns the
// answer record or an ApiError; a client keeps no state between calls, so
// callers build one per operation. Also here: the installer referral code read
// from the installer's file name.
//
// Transport: libcurl, one easy handle per request, TLS peer and host name
// verified, https only, redirects never followed (so the Authorization header
// goes to the service's own hosts and nowhere else), 8 s to connect and 20 s
// per request. A request that gets no HTTP answer from the built-in API host
// is sent once more, unchanged, to its regional mirror.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ravlen/error.h"
#include "ravlen/hwid.h"
#include "ravlen/json.h"
#include "ravlen/me.h"

namespace ravlen::account {

// The failure of a call. code: "network" (no HTTP answer; status 0),
// "bad_response" (a success answer that could not be read; status 200), the
// service's error code, or "http" when the error answer carries none.
struct ApiError {
  std::string code;
  std::string message;
  uint16_t status = 0;
  bool operator==(const ApiError&) const = default;
};

// A value or an ApiError.
template <typename T>
using ApiResult = Expected<T, ApiError>;

// The values of one Google sign-in attempt: the PKCE verifier (base64url of
// 32 random bytes), its challenge (base64url of the verifier's SHA-256) and
// the state echoed back by the redirect (base64url of 16 random bytes).
struct Pkce {
  std::string verifier;
  std::string challenge;
  std::string state;
};

// The answer of a call whose answer is not used.
using Done = std::monostate;

// The answer of a completed sign-in and of a token refresh.
struct Session {
  std::string access_token;
  int64_t expires_in = 0;  // seconds the access token is valid
  std::string refresh_token;
  std::optional<std::string> device_id;
  std::optional<Me> account;
  bool operator==(const Session&) const = default;
};

// Where clients go and which certificate roots they trust. The program uses
// built_in_service(); tests point a client at a loopback service with its own CA.
struct ServiceConfig {
  std::string default_base;  // the https origin of the API host, no trailing "/"
  std::string mirror;        // the https origin of its regional mirror
  std::string ca_file;       // PEM file of trusted roots; empty: the system's store
};
const ServiceConfig& built_in_service();

// The platform name sent with sign-ins.
inline constexpr std::string_view kPlatform = "linux";
// The device name sent with sign-ins: "{host} (Linux)", or "Linux" when the
// host name is blank.
std::string device_name_from_host(std::string_view host);

class AccountClient {
 public:
  // A client on `base` (trailing "/" removed). It has a mirror only when the
  // base is the service's default base exactly.
  explicit AccountClient(std::string_view base);
  AccountClient(std::string_view base, ServiceConfig service);

  // Attaches the machine identity: merged into the sign-in bodies and sent as
  // the "X-Machine" headers of the profile request.
  AccountClient& with_machine_identity(const hwid::MachineIdentity& identity) &;
  AccountClient&& with_machine_identity(const hwid::MachineIdentity& identity) &&;

  // POST /api/account/login/start: the service e-mails a sign-in code.
  ApiResult<Done> login_start(std::string_view email, std::string_view lang) const;
  // POST /api/account/login/verify. A referral that normalize_referral refuses is left out.
  ApiResult<Session> login_verify(std::string_view email, std::string_view code, std::string_view device_name,
                                  std::string_view platform, std::string_view lang,
                                  std::optional<std::string_view> referral = std::nullopt) const;
  // POST /api/account/google/exchange.
  ApiResult<Session> google_exchange(std::string_view grant, std::string_view code_verifier,
                                     std::string_view device_name, std::string_view platform,
                                     std::string_view lang) const;
  // POST /api/account/refresh.
  ApiResult<Session> refresh(std::string_view refresh_token) const;
  // POST /api/account/logout.
  ApiResult<Done> logout(std::string_view refresh_token) const;
  // GET /api/account/me with the access token (and the machine headers).
  ApiResult<Me> me(std::string_view access_token) const;
  // The browser's start page of a Google sign-in that returns to
  // http://127.0.0.1:{port}/callback. A referral that normalize_referral
  // refuses is left out.
  std::string google_start_url(const Pkce& pkce, uint16_t port, std::string_view platform,
                               std::string_view device_name, std::string_view lang,
                               std::optional<std::string_view> referral = std::nullopt) const;

  const std::string& base() const { return base_; }
  const std::optional<std::string>& mirror() const { return mirror_; }
  const std::optional<json::Json>& identity() const { return identity_; }
  const std::optional<std::string>& machine_id() const { return machine_id_; }

 private:
  struct Request;
  struct Outcome;
  Outcome send(const Request& request) const;
  ApiResult<json::Json> post_json_value(std::string_view path, const json::Json& body) const;
  ApiResult<Session> post_json_session(std::string_view path, const json::Json& body) const;
  json::Json with_identity(json::Json body) const;

  std::string base_;
  std::optional<std::string> mirror_;
  std::optional<json::Json> identity_;
  std::optional<std::string> machine_id_;
  std::string ca_file_;
};

// The ApiError of an answer with status 400 or more: "error" and "message"
// of a JSON object body when they hold texts, else "http" and "".
ApiError api_error_from_response(uint16_t status, std::string_view body);

// Strict readers of the service's answers (unknown keys ignored; a missing
// required key, a wrong type, a fraction in "expires_in" or a key given twice
// is an error).
Result<Session> read_session(std::string_view body);
Result<Me> read_me(std::string_view body);

// The referral code in an installer's path or file name
// ("Setup.ref-abc12 (3).exe" gives "ABC12"), or none.
std::optional<std::string> referral_from_installer_name(std::string_view path);
// Trimmed, ASCII letters upper-cased; accepted when 3 to 20 ASCII letters or digits.
std::optional<std::string> normalize_referral(std::string_view text);

// Base64url without padding of n bytes from the system's random source;
// fatal "OS random numbers" when it gives none.
std::string random_b64url(size_t n);
// Base64url without padding of the SHA-256 digest of the text's bytes.
std::string pkce_challenge(std::string_view verifier);
// A fresh verifier, its challenge and a state.
Pkce new_pkce();
// Every byte other than ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace ravlen::account
