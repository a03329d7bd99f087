// The four commands of the shell itself: get_status, start_download,
// open_window and open_mic_settings.
#include "recognition/model_workers.h"
#include "program/commands.h"
#include "program/launch.h"
#include "shell/shared.h"
#include "shell/status_snapshot.h"
#include "shell/window.h"

namespace ravlen::main {

Reply command_get_status(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  return Reply::resolve(shared->status_snapshot().to_json());
}

Reply command_start_download(const std::shared_ptr<Shared>& shared, const CommandArgs&) {
  start_model_download(shared);
  return Reply::resolve();
}

Reply command_open_window(const std::shared_ptr<Shared>& shared, const CommandArgs& args) {
  // The program has one window; a page cannot make others.
  if (args.text("label") == "main") show_window(*shared, "main");
  return Reply::resolve();
}

Reply command_open_mic_settings(const std::shared_ptr<Shared>&, const CommandArgs&) {
  (void)open_sound_settings();  // nothing to report when neither program exists
  return Reply::resolve();
}

}  // namespace ravlen::main
