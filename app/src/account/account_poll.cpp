/*
 * Runs the background profile checks as thread bodies that share one Shared object. The poll
 * refreshes the profile through the token cache, publishes the state and sleeps, and goes round
 * again while the settings hold an account. The keyring wait becomes that poll on its own thread
 * once the saved sign-in opens, and the one-shot refresh makes a single pass.
 */
#include "account/account_poll.h"

#include "account/token_cache.h"
#include "ravlen/log.h"
#include "ravlen/thread.h"
#include "shell/publish.h"
#include "shell/shared.h"

namespace ravlen::main {

namespace {

bool signed_in(Shared& shared) { return shared.settings.lock()->account.has_value(); }

}  // namespace

void account_poll_thread_main(std::shared_ptr<Shared> shared) {
  do {
    auto me = cloud::refresh_profile(shared->token_cache, shared->settings);
    if (!me) logf("ravlen: account check failed: {} {}", me.error().code, me.error().status);
    publish_state(*shared);
    bool cloud_ready = false;
    {
      // Account and engine are read under one lock so that they belong together; the block
      // releases it before the long sleep.
      auto s = shared->settings.lock();
      cloud_ready = s->account && s->engine == Engine::Cloud;
    }
    if (cloud_ready) log("ravlen: ready (cloud)");
    clock().sleep_for(kAccountPollInterval);
  } while (signed_in(*shared));
}

void keyring_wait_thread_main(std::shared_ptr<Shared> shared) {
  for (;;) {
    clock().sleep_for(kKeyringRetry);
    if (Settings::unlock_account(shared->settings)) {
      log("ravlen: settings: the keyring answered, the saved sign-in is back");
      return account_poll_thread_main(std::move(shared));
    }
    if (!shared->settings.lock()->locked_account) return;
  }
}

void account_refresh_thread_main(std::shared_ptr<Shared> shared) {
  if (!signed_in(*shared)) return;
  auto me = cloud::refresh_profile(shared->token_cache, shared->settings);
  if (!me) logf("ravlen: account refresh failed: {} {}", me.error().code, me.error().status);
  publish_state(*shared);
}

void spawn_account_refresh(std::shared_ptr<Shared> shared) {
  // The lambda owns a reference, so Shared outlives the detached thread's work.
  auto t = spawn_unnamed([shared = std::move(shared)] { account_refresh_thread_main(shared); });
  if (!t) fatal("failed to spawn thread");
  t->detach();
}

}  // namespace ravlen::main
