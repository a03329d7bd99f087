// The page's account commands: each prepares its task's inputs, runs the task
// and turns its outcome into the reply, publishing where the account may have
// changed. A task that stops through the fatal path rejects the call with the
// pool's text (as {"message"} for the two sign-ins) and publishes nothing.
#include "account/commands.h"

#include "account/installer_referral.h"
#include "account/tasks.h"
#include "ravlen/log.h"
#include "ravlen/utf8.h"
#include "shell/publish.h"
#include "shell/shared.h"

namespace ravlen::main {

namespace {

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

std::string_view lang_of(Shared& shared) { return cloud::lang_code(shared.ui_language()); }

// A sign-in command's body; a stop through the fatal path rejects with its
// text as the sign-in error.
template <typename Body>
Reply sign_in_command(Body&& body) {
  try {
    return body();
  } catch (const FatalError& e) {
    return Reply::reject(cloud::SignInError{e.what()}.to_json());
  }
}

}  // namespace

Reply command_account_google_cancel(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  shared->google_generation.fetch_add(1);
  return Reply::resolve();
}

PoolWork command_account_send_code(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  return [shared, email = trimmed(args.text("email"))] {
    if (auto failed = account_send_code_task(email, lang_of(*shared)))
      return Reply::reject_text(cloud::api_error_text(*shared, *failed));
    return Reply::resolve();
  };
}

PoolWork command_account_verify(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  return [shared, email = trimmed(args.text("email")), digits = sign_in_code_digits(args.text("code"))] {
    return sign_in_command([&] {
      const std::optional<std::string> referral = cloud::installer_referral();
      if (auto failed = account_verify_task(*shared, email, digits, lang_of(*shared), referral))
        return Reply::reject(failed->to_json());
      log("ravlen: signed in");
      publish_state(*shared);
      return Reply::resolve();
    });
  };
}

PoolWork command_account_refresh(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  // The page asks again on every focus of the window; while one refresh
  // waits on the service, a repeat adds nothing (the running one publishes
  // what it finds) and resolves at once.
  if (shared->account_refresh_running.exchange(true)) return [] { return Reply::resolve(); };
  return [shared] {
    struct Done {
      Shared& shared;
      ~Done() { shared.account_refresh_running.store(false); }
    } done{*shared};
    std::optional<account::ApiError> failed = account_refresh_task(*shared);
    publish_state(*shared);
    if (failed) return Reply::reject_text(cloud::api_error_text(*shared, *failed));
    return Reply::resolve();
  };
}

PoolWork command_account_sign_out(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  return [shared] {
    account_sign_out_task(*shared);
    publish_state(*shared);
    return Reply::resolve();
  };
}

PoolWork command_account_google_start(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  // The attempt's number is taken as the call arrives, so that a cancel sent
  // after it always ends it, even before its work has begun.
  const uint64_t generation = shared->google_generation.fetch_add(1) + 1;
  return [shared, generation] {
    return sign_in_command([&] {
      if (auto failed = google_sign_in_task(*shared, lang_of(*shared), generation))
        return Reply::reject(failed->to_json());
      log("ravlen: signed in (google)");
      publish_state(*shared);
      return Reply::resolve();
    });
  };
}

}  // namespace ravlen::main
