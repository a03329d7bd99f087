// The Google sign-in: a loopback listener, the browser on the service's start
// page, the wait for the callback, and the exchange of its grant.
#include "account/google.h"
#include "account/installer_referral.h"
#include "account/tasks.h"
#include "ravlen/log.h"
#include "ravlen/platform/shell.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"

namespace ravlen::main {

namespace {

// The text of "google_err_{code}", or of "google_err_failed" when the table has no such key.
std::string denied_text(UiLang lang, std::string_view code) {
  const strings::TextMap& texts = strings::language_map(lang);
  auto it = texts.find("google_err_" + std::string(code));
  return it != texts.end() ? it->second : strings::t(lang, "google_err_failed");
}

}  // namespace

std::optional<cloud::SignInError> google_sign_in_task(Shared& shared, std::string_view lang, uint64_t generation) {
  // A cancel or a newer start that came first: no listener, no browser.
  auto superseded = [&] { return shared.google_generation.load() != generation; };
  if (superseded()) return cloud::SignInError{""};
  const UiLang ui = shared.ui_language();
  Result<google::Listener> listener = google::bind_loopback();
  if (!listener) return cloud::SignInError{strings::t(ui, "google_err_failed")};
  const uint16_t port = listener->port();

  const account::Pkce pkce = account::new_pkce();
  const std::optional<std::string> referral = cloud::installer_referral();
  std::optional<std::string_view> ref;
  if (referral) ref = *referral;
  if (superseded()) return cloud::SignInError{""};
  platform::shell().open_uri(
      cloud::plain_client().google_start_url(pkce, port, account::kPlatform, cloud::device_name(), lang, ref));
  logf("ravlen: google sign-in: browser opened, waiting on 127.0.0.1:{}", port);

  const google::GoogleRedirect redirect = google::wait_for_redirect(std::move(*listener), pkce.state,
                                                                    google::kWaitLimit, lang,
                                                                    shared.google_generation, generation);
  using Kind = google::GoogleRedirect::Kind;
  switch (redirect.kind) {
    case Kind::Grant: {
      auto failed = cloud::google_exchange(shared.token_cache, shared.settings, redirect.text, pkce.verifier, lang);
      if (failed) return cloud::sign_in_error(shared, *failed);
      return std::nullopt;
    }
    case Kind::Denied:
      logf("ravlen: google sign-in: server said {}", redirect.text);
      return cloud::SignInError{denied_text(ui, redirect.text)};
    case Kind::TimedOut:
      return cloud::SignInError{strings::t(ui, "google_err_timeout")};
    case Kind::Io:
      return cloud::SignInError{strings::t(ui, "google_err_failed")};
    case Kind::Superseded:
      break;
  }
  return cloud::SignInError{""};
}

}  // namespace ravlen::main
