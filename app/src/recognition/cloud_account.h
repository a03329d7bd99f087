#pragma once
// The cloud jobs' view of the signed-in account in the running program.
#include <memory>

#include "recognition/cloud.h"

namespace ravlen {
class Shared;
}

namespace ravlen::main {

// The built-in stream address and the account session of this state: tokens
// from its token cache, the cache forgotten on a refused token, a background
// account check after a failed dictation.
cloud::CloudAccount program_cloud_account(const std::shared_ptr<Shared>& shared);

}  // namespace ravlen::main
