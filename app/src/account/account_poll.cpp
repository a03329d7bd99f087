// Not built yet: the check ends at once.
#include "account/account_poll.h"

namespace ravlen::main {

void account_poll_thread_main(std::shared_ptr<Shared>) {}

}  // namespace ravlen::main
