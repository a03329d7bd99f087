#pragma once
// The account checks in the background: the one started at start-up when an
// account is signed in, and the one-shot check after a failed cloud dictation.
#include <memory>

#include "ravlen/clock.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

inline constexpr Duration kAccountPollInterval = std::chrono::seconds(600);

// Refreshes the profile, publishes, sleeps 600 s and repeats while an
// account stays signed in.
void account_poll_thread_main(std::shared_ptr<Shared> shared);

// While the saved sign-in waits for the keyring (Settings::locked_account):
// tries to open it every 10 s; once it opens, publishes and goes on as the
// account poll. Ends when the sign-in is gone for good.
inline constexpr Duration kKeyringRetry = std::chrono::seconds(10);
void keyring_wait_thread_main(std::shared_ptr<Shared> shared);

// Starts one unnamed thread that, when an account is signed in, refreshes the
// profile once and publishes. Fatal "failed to spawn thread" when no thread
// can be started.
void spawn_account_refresh(std::shared_ptr<Shared> shared);
// The body of that thread.
void account_refresh_thread_main(std::shared_ptr<Shared> shared);

}  // namespace ravlen::main
