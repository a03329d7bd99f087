/*
 * Turns the key listener's status into a text for the user, looking up the specific reason first
 * and placing it in the general message.
 */
#include "shell/hotkey_problem_text.h"

#include "shell/ui_strings.h"

namespace ravlen::hotkey {

std::optional<std::string> problem_text(const HotkeyStatus& status, UiLang lang) {
  switch (status.kind) {
    case HotkeyStatus::Kind::None:
      return std::nullopt;
    case HotkeyStatus::Kind::Elevated:
      return strings::t(lang, "hotkey_elevated");
    case HotkeyStatus::Kind::Failed: {
      const std::string key = "hotkey_reason_" + status.reason;
      std::string detail = strings::t(lang, key);
      // A lookup that hands back its own key is taken as a missing text.
      if (detail == key) detail = status.reason;
      return strings::fill(strings::t(lang, "hotkey_failed_win"), "error", detail);
    }
  }
  return std::nullopt;
}

}  // namespace ravlen::hotkey
