#pragma once
// The update module's entry points that start-up, the tray and the model
// load worker use.
#include <filesystem>
#include <memory>

namespace ravlen {
class Shared;
}

namespace ravlen::update {

// Body of `ravlen-update`: checks for an update now and then, keeps what it
// finds in Shared.update and publishes.
void update_thread_main(std::shared_ptr<Shared> shared);
// Starts `ravlen-update-install`, which installs the update found and restarts.
void spawn_update_install(std::shared_ptr<Shared> shared);
// Records the size of the program and the model folder; failures are silent.
void refresh_installed_size(const std::filesystem::path& model_folder);

}  // namespace ravlen::update
