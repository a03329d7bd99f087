// Not built yet: no update check, no installation, no size record.
#include "update/update_stubs.h"

#include "ravlen/log.h"

namespace ravlen::update {

void update_thread_main(std::shared_ptr<Shared>) {}

void spawn_update_install(std::shared_ptr<Shared>) { log("ravlen: update failed: no update"); }

void refresh_installed_size(const std::filesystem::path&) {}

}  // namespace ravlen::update
