#pragma once
// The blocking bodies of the account commands. Each runs on the command pool
// and waits on the account service.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "account/cloud.h"
#include "ravlen/account.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The ASCII digits 0-9 of the text, in order; everything else is dropped.
std::string sign_in_code_digits(std::string_view code);

// Asks the service to e-mail a sign-in code.
std::optional<account::ApiError> account_send_code_task(std::string_view email, std::string_view lang);
// Completes the e-mail sign-in and stores the session.
std::optional<cloud::SignInError> account_verify_task(Shared& shared, std::string_view email, std::string_view digits,
                                                      std::string_view lang, const std::optional<std::string>& referral);
// Reads the profile again (may sign out locally when the session was refused).
std::optional<account::ApiError> account_refresh_task(Shared& shared);
// Signs out here and at the service; cannot fail.
void account_sign_out_task(Shared& shared);
// The whole Google sign-in of attempt `generation`: listener, browser, wait, exchange.
std::optional<cloud::SignInError> google_sign_in_task(Shared& shared, std::string_view lang, uint64_t generation);

}  // namespace ravlen::main
