#pragma once
// The key listener's problem in the user's words.
#include <optional>
#include <string>

#include "dictation/hotkey/state.h"
#include "shell/settings.h"

namespace ravlen::hotkey {

// None gives nothing; Elevated the text of "hotkey_elevated"; Failed the
// text of "hotkey_failed_win" with every "{error}" replaced by the text of
// "hotkey_reason_<reason>", or by the reason itself when the table has none.
std::optional<std::string> problem_text(const HotkeyStatus& status, UiLang lang);

}  // namespace ravlen::hotkey
