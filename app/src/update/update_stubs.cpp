// Not wired yet: the start-up's update check runs no pass. (The installation
// and the size record are the update module's.)
#include "update/update_stubs.h"

namespace ravlen::update {

void update_thread_main(std::shared_ptr<Shared>) {}

}  // namespace ravlen::update
