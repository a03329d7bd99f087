// Stands in for the installed program in the restart test: copied to
// <root>/versions/0.1.20/amber-pelican and started through <root>/current,
// it runs the real check and installation against the update server named
// in its environment. A successful installation replaces this process with
// the new version; anything else ends it with code 3.
#include <cstdlib>
#include <iostream>

#include "ravlen/fatal.h"
#include "shell/shared.h"
#include "update/update.h"

int main() {
  return ravlen::run_main([] {
    using namespace ravlen;
    update::UpdaterConfig config = update::build_config();
    config.endpoints = {std::getenv("UPDATE_TEST_ENDPOINT")};
    config.pubkey = std::getenv("UPDATE_TEST_PUBKEY");
    config.ca_file = std::getenv("UPDATE_TEST_CA");
    config.current_version = "0.1.20";
    update::UpdaterFactory factory = [config] { return update::build_updater(config); };
    auto shared = std::make_shared<Shared>(Settings{});
    update::check_once(*shared, factory);
    update::update_install_thread_main(shared, factory);
    return 3;
  });
}
