#pragma once
// The account check started at start-up when an account is signed in.
#include <memory>

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// Refreshes the profile, publishes, sleeps 600 s and repeats while an
// account stays signed in.
void account_poll_thread_main(std::shared_ptr<Shared> shared);

}  // namespace ravlen::main
