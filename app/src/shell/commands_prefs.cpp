// Not built yet: each command answers "command {name} is not available yet".
#include "shell/commands.h"

namespace ravlen::main {

// The signature is that of Handler, with its parameters unnamed because neither the shared state
// nor the arguments are read. The literal is the function's name without "command_" and ends up in
// the text the page gets, so a rename has to change both.
Reply command_set_language(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_language"); }
// No setting is stored, so a call leaves the state as it was.
Reply command_set_engine(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_engine"); }
Reply command_set_sound_set(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_sound_set"); }
Reply command_set_text_size(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_text_size"); }
Reply command_set_diag_auto(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_diag_auto"); }
Reply command_set_autostart(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("set_autostart"); }
Reply command_mac_open(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("mac_open"); }
Reply command_update_install(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("update_install"); }
Reply command_hotkey_capture(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("hotkey_capture"); }
Reply command_hotkey_cancel(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("hotkey_cancel"); }
Reply command_hotkey_set(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("hotkey_set"); }
Reply command_hotkey_reset(const std::shared_ptr<Shared>&, const CommandArgs&) { return not_available("hotkey_reset"); }

}  // namespace ravlen::main
