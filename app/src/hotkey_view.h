#pragma once
// The dictation key as the shell shows it: the key in force with its text
// and label, whether a key capture runs, and the key listener's problem.
// The hotkey module implements HotkeyHandle once its hooks run; before that
// the key comes from the settings.
#include <optional>
#include <string>

#include "settings.h"

namespace ravlen {

struct KeyInForce {
  std::string text;   // the stored form, "AltGr"
  std::string label;  // the display label in the language asked for
  bool is_default = true;
};

struct HotkeyProblem {
  enum class Kind : uint8_t { None, Elevated, Failed };
  Kind kind = Kind::None;
  std::string reason;  // for Failed: a reason code or a failure text
  bool operator==(const HotkeyProblem&) const = default;
};

class HotkeyHandle {
 public:
  virtual ~HotkeyHandle() = default;
  virtual KeyInForce key(UiLang lang) const = 0;
  virtual bool is_capturing() const = 0;
  virtual HotkeyProblem status() const = 0;
};

namespace main {

// The key named by the "hotkey" setting, AltGr when there is none.
KeyInForce describe_stored_key(const std::optional<std::string>& text, UiLang lang);

// The problem in words: Elevated gives "hotkey_elevated"; Failed gives
// "hotkey_failed_win" with "{error}" replaced by the text of
// "hotkey_reason_<reason>", or by the reason itself when the table has none.
std::optional<std::string> hotkey_problem_text(const HotkeyProblem& problem, UiLang lang);

}  // namespace main
}  // namespace ravlen
