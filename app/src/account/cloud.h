#pragma once
// The sign-ins and the texts of account errors, on top of the token cache.
//
// Every account client of the program is built here, on the built-in
// account service. Tests replace the service with ScopedAccountServiceForTests;
// nothing else (no setting, no environment variable) moves it.
#include <optional>
#include <string>
#include <string_view>

#include "account/token_cache.h"
#include "ravlen/account.h"
#include "ravlen/json.h"
#include "shell/settings.h"

namespace ravlen {
class Shared;
}

namespace ravlen::cloud {

// The service the clients go to: the built-in one unless a test replaced it.
account::ServiceConfig account_service();

// Replaces the service for the lifetime of the object (tests).
class ScopedAccountServiceForTests {
 public:
  explicit ScopedAccountServiceForTests(account::ServiceConfig service);
  ~ScopedAccountServiceForTests();
  ScopedAccountServiceForTests(const ScopedAccountServiceForTests&) = delete;
  ScopedAccountServiceForTests& operator=(const ScopedAccountServiceForTests&) = delete;

 private:
  std::optional<account::ServiceConfig> previous_;
};

// A client on the service's default base without the machine identity
// (token refresh, sign-out, the e-mailed code).
account::AccountClient plain_client();
// The same with the machine identity, computed once per process.
account::AccountClient account_client();

// "{host} (Linux)" from the system's host name, else "/etc/hostname", else "Linux".
std::string device_name();

// "ru" when the effective interface language is Russian, else "en".
std::string_view lang_code(UiLang effective);

// The rejection of a sign-in as the page receives it: {"message": text}.
struct SignInError {
  std::string message;
  json::Json to_json() const;
  bool operator==(const SignInError&) const = default;
};

// E-mail sign-in, second step: on success the session is stored.
std::optional<account::ApiError> verify_code(TokenCache& cache, Guarded<Settings>& settings, std::string_view email,
                                             std::string_view code, std::string_view lang,
                                             const std::optional<std::string>& referral);
// Google sign-in, last step: the grant and verifier for a session, stored
// with the profile's e-mail ("" without a profile).
std::optional<account::ApiError> google_exchange(TokenCache& cache, Guarded<Settings>& settings,
                                                 std::string_view grant, std::string_view verifier,
                                                 std::string_view lang);

// The service's message when it answered with one, else "net_error" in the
// interface language.
std::string api_error_text(Shared& shared, const account::ApiError& error);
SignInError sign_in_error(Shared& shared, const account::ApiError& error);

}  // namespace ravlen::cloud
