/*
 * Bridges the account commands to the cloud calls and reports each failure as an optional error,
 * where nullopt means success. Sending a code needs only the plain client. Verifying, refreshing
 * and signing out also pass on the token cache and settings from Shared, which hold the session.
 */
#include "account/tasks.h"

#include "shell/shared.h"

namespace ravlen::main {

std::string sign_in_code_digits(std::string_view code) {
  std::string digits;
  for (char c : code)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::optional<account::ApiError> account_send_code_task(std::string_view email, std::string_view lang) {
  auto sent = cloud::plain_client().login_start(email, lang);
  if (!sent) return sent.error();
  return std::nullopt;
}

std::optional<cloud::SignInError> account_verify_task(Shared& shared, std::string_view email, std::string_view digits,
                                                      std::string_view lang, const std::optional<std::string>& referral) {
  auto failed = cloud::verify_code(shared.token_cache, shared.settings, email, digits, lang, referral);
  if (failed) return cloud::sign_in_error(shared, *failed);
  return std::nullopt;
}

std::optional<account::ApiError> account_refresh_task(Shared& shared) {
  // The profile is not returned: refresh_profile stores it itself while the session is unchanged.
  auto me = cloud::refresh_profile(shared.token_cache, shared.settings);
  if (!me) return me.error();
  return std::nullopt;
}

void account_sign_out_task(Shared& shared) { shared.token_cache.sign_out(shared.settings); }

}  // namespace ravlen::main
