#pragma once
// The key matcher: turns the stream of key presses and releases into the
// dictation key's events and decides which keys the hook swallows.
#include <optional>
#include <vector>

#include "dictation/hotkey/binding.h"
#include "dictation/hotkey/keys.h"
#include "dictation/hotkey/tap_hold.h"

namespace ravlen::hotkey {

struct MatchResult {
  bool swallow = false;
  std::optional<HotkeyEvent> event;

  bool operator==(const MatchResult&) const = default;
};

struct KeyMatcher {
  // The modifier keys that are down, each once, in the order they went down.
  std::vector<Key> held;
  // A Pressed was produced and its Released not yet.
  bool hotkey_held = false;
  // The main key's last key-down was swallowed, so its key-up is as well.
  bool swallow_release = false;
  // Esc is down (its auto-repeat gives no further event).
  bool esc_down = false;

  MatchResult on_key_down(const Hotkey& binding, Key key);
  MatchResult on_key_up(const Hotkey& binding, Key key);
  // Drops from `held` every key that has a virtual-key code and is not
  // physically down (its release was lost); keys without a code stay, and so
  // do the modifiers among `keep` (modifier flags).
  void retain_held_keys(uint8_t keep = 0);
  void reset() { *this = KeyMatcher{}; }
};

}  // namespace ravlen::hotkey
