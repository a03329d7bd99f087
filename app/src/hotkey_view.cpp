/*
 * Turns the stored hotkey and a hotkey problem into what the interface shows. A missing or empty
 * setting is treated just like "AltGr".
 */
#include "hotkey_view.h"

#include "ui_strings.h"

namespace ravlen::main {

KeyInForce describe_stored_key(const std::optional<std::string>& text, UiLang) {
  if (!text || text->empty() || *text == "AltGr") return KeyInForce{"AltGr", "AltGr", true};
  return KeyInForce{*text, *text, false};
}

std::optional<std::string> hotkey_problem_text(const HotkeyProblem& problem, UiLang lang) {
  switch (problem.kind) {
    case HotkeyProblem::Kind::None:
      return std::nullopt;
    case HotkeyProblem::Kind::Elevated:
      return strings::t(lang, "hotkey_elevated");
    case HotkeyProblem::Kind::Failed: {
      std::string key = "hotkey_reason_" + problem.reason;
      std::string detail = strings::t(lang, key);
      // Getting the key itself back means there is no text for this reason, so the raw reason is
      // shown instead.
      if (detail == key) detail = problem.reason;
      return strings::fill(strings::t(lang, "hotkey_failed_win"), "error", detail);
    }
  }
  return std::nullopt;
}

}  // namespace ravlen::main
