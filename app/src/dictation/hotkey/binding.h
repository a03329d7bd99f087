#pragma once
// The dictation key binding: one main key plus the modifier flags held with
// it, its stored text (settings key "hotkey"), its display label and the test
// whether it is physically held.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dictation/hotkey/keys.h"
#include "shell/settings.h"

namespace ravlen::hotkey {

enum class PhysicalHold : uint8_t { Down, Up, CannotTell };

enum class Verdict : uint8_t { Ok, Confirm, Reject };

struct VerdictResult {
  Verdict verdict = Verdict::Ok;
  // A key of the UI string table; none for Ok.
  std::optional<std::string_view> reason;

  bool operator==(const VerdictResult&) const = default;
};

struct Hotkey {
  Key key = Key::AltGr;
  // Ctrl 1, Alt 2, Shift 4, Meta 8; 0 whenever key is a modifier key.
  uint8_t modifiers = 0;

  bool operator==(const Hotkey&) const = default;

  // AltGr alone, stored as "AltGr".
  static constexpr Hotkey default_binding() { return Hotkey{Key::AltGr, 0}; }

  // The stored form: the flags' words in the order Ctrl, Alt, Shift, Meta,
  // then the key's name, joined with "+" ("Ctrl+Alt+KeyQ", "Unknown(232)").
  std::string to_text() const;
  // The binding a stored text names; none when the text is not a valid
  // stored form. Modifier words may be synonyms ("Control", "Win", ...) and
  // tokens may carry white space around them.
  static std::optional<Hotkey> parse(std::string_view text);
  // The display label: "Right Alt", "Ctrl+Q", "Win+Space"; Russian words for
  // UiLang::Ru, English for anything else.
  std::string label(UiLang lang) const;
  // Whether the binding is held right now, by the platform's key state.
  PhysicalHold is_physically_down() const;

  // A single modifier key with no flags: the tap-and-hold rules wait before
  // recording and the matcher never swallows it.
  bool is_lone_modifier() const { return modifiers == 0 && is_modifier(key); }

  // Whether the binding may be used as the dictation key; see capture.cpp.
  VerdictResult verdict() const;
  // Whether the key types a character.
  static bool types_text(Key key);
};

}  // namespace ravlen::hotkey
