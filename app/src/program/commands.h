#pragma once
// The shell's page commands: get_status, start_download, open_window and
// open_mic_settings, and the preference and dictation-key commands.
#include <memory>
#include <string>

#include "dictation/hotkey/binding.h"
#include "shell/command.h"

namespace ravlen::main {

Reply command_get_status(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_start_download(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
// Acts on the window "main" only; any other label does nothing.
Reply command_open_window(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_open_mic_settings(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

Reply command_set_language(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_set_engine(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_set_sound_set(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_set_text_size(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_set_diag_auto(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_set_autostart(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_mac_open(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_update_install(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_hotkey_capture(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_hotkey_cancel(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_hotkey_set(const std::shared_ptr<Shared>& shared, const CommandArgs& args);
Reply command_hotkey_reset(const std::shared_ptr<Shared>& shared, const CommandArgs& args);

// Makes a binding the dictation key: stores it (the default key as absent),
// ends a capture and hands the binding to the running hooks, logs
// "ravlen: hotkey set to {}" and publishes. Used by hotkey_set and hotkey_reset.
void apply_hotkey(Shared& shared, const hotkey::Hotkey& binding);

}  // namespace ravlen::main
