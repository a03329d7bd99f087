/*
 * Builds the account clients and runs the sign-ins on them. Each client gets its own copy of the
 * current service configuration, and the sign-in calls add the machine identity. A session that
 * comes back goes into the token cache together with the settings, while a failure returns as an
 * error that is later turned into text for the page. One mutex guards the replaceable test
 * service.
 */
#include "account/cloud.h"

#include <mutex>

#include "ravlen/files.h"
#include "ravlen/hwid.h"
#include "ravlen/platform/sysinfo.h"
#include "ravlen/utf8.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"

namespace ravlen::cloud {

namespace {

std::mutex g_service_mutex;
std::optional<account::ServiceConfig> g_test_service;

// "/etc/hostname" is one short line; anything larger is not a host name.
constexpr uint64_t kHostnameFileMax = 4096;

}  // namespace

account::ServiceConfig account_service() {
  std::lock_guard lock(g_service_mutex);
  // The copy is made under the lock, so a client already built keeps its configuration when a test
  // swaps the service.
  return g_test_service ? *g_test_service : account::built_in_service();
}

ScopedAccountServiceForTests::ScopedAccountServiceForTests(account::ServiceConfig service) {
  std::lock_guard lock(g_service_mutex);
  // Keeping the displaced value lets scopes nest: with A outside and B inside, the end of B brings
  // A back, and the end of A brings back the built-in service.
  previous_ = std::exchange(g_test_service, std::move(service));
}

ScopedAccountServiceForTests::~ScopedAccountServiceForTests() {
  std::lock_guard lock(g_service_mutex);
  g_test_service = std::move(previous_);
}

account::AccountClient plain_client() {
  account::ServiceConfig service = account_service();
  // Copied out first, because the next line moves the service and its default_base with it.
  std::string base = service.default_base;
  return account::AccountClient(base, std::move(service));
}

account::AccountClient account_client() { return plain_client().with_machine_identity(hwid::compute_identity()); }

std::string device_name() {
  std::string host = platform::sysinfo().host_name();
  // A name of nothing but whitespace counts as missing too.
  if (utf8::trim(host).empty()) {
    auto file = files::read_file("/etc/hostname", kHostnameFileMax);
    host = file ? utf8::lossy(*file) : "";
  }
  return account::device_name_from_host(host);
}

std::string_view lang_code(UiLang effective) { return effective == UiLang::Ru ? "ru" : "en"; }

json::Json SignInError::to_json() const {
  json::Json out = json::Json::object();
  out["message"] = message;
  return out;
}

std::optional<account::ApiError> verify_code(TokenCache& cache, Guarded<Settings>& settings, std::string_view email,
                                             std::string_view code, std::string_view lang,
                                             const std::optional<std::string>& referral) {
  std::optional<std::string_view> ref;
  if (referral) ref = *referral;
  auto session = account_client().login_verify(email, code, device_name(), account::kPlatform, lang, ref);
  if (!session) return session.error();
  // Reached only with a session, so a rejected code stores nothing.
  cache.store_session(settings, std::string(email), *session);
  return std::nullopt;
}

std::optional<account::ApiError> google_exchange(TokenCache& cache, Guarded<Settings>& settings,
                                                 std::string_view grant, std::string_view verifier,
                                                 std::string_view lang) {
  auto session = account_client().google_exchange(grant, verifier, device_name(), account::kPlatform, lang);
  if (!session) return session.error();
  std::string email = session->account ? session->account->email : std::string();
  cache.store_session(settings, std::move(email), *session);
  return std::nullopt;
}

std::string api_error_text(Shared& shared, const account::ApiError& error) {
  // Both conditions must hold: status 403 with "Blocked" shows "Blocked", while status 0 with
  // "timeout" shows the net_error text, as does a 500 with an empty message.
  if (error.status != 0 && !error.message.empty()) return error.message;
  return strings::t(shared.ui_language(), "net_error");
}

SignInError sign_in_error(Shared& shared, const account::ApiError& error) { return {api_error_text(shared, error)}; }

}  // namespace ravlen::cloud
