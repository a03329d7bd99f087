/*
 * Turns key presses and releases into Pressed, Released, Chord and Esc, and tells the caller
 * whether to swallow the key. The press and release handlers share the held modifiers and the hold
 * flags, so they must see keys in input order. on_key_event calls them under the matcher lock and
 * runs retain_held_keys before a press, so that a modifier whose release was lost drops out of the
 * comparison.
 */
#include "dictation/hotkey/matcher.h"

#include <algorithm>

#include "ravlen/platform/key_state.h"

namespace ravlen::hotkey {
namespace {

bool contains(const std::vector<Key>& keys, Key key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

}  // namespace

MatchResult KeyMatcher::on_key_down(const Hotkey& binding, Key key) {
  const Key k = binding.key;
  const uint8_t m = binding.modifiers;

  if (is_modifier(key)) {
    if (!contains(held, key)) held.push_back(key);
    if (m == 0 && is_modifier(k)) {
      if (key == k) {
        hotkey_held = true;
        return {false, HotkeyEvent::Pressed};
      }
      // Windows sends a left Ctrl press together with AltGr; it is no chord.
      if (hotkey_held && !(key == Key::ControlLeft && k == Key::AltGr)) return {false, HotkeyEvent::Chord};
    }
    return {};
  }

  if (key == Key::Escape) {
    if (esc_down) return {};
    esc_down = true;
    return {false, HotkeyEvent::Esc};
  }

  if (key == kDummyKey) return {};

  if (key == k) {
    // An exact match: for Ctrl+Shift the flags must be 1 + 4 = 5, so Alt held as well gives 7 and
    // no Pressed.
    if (modifier_flags_of(held) != m) return {};
    hotkey_held = true;
    swallow_release = true;
    return {true, HotkeyEvent::Pressed};
  }
  if (hotkey_held) return {false, HotkeyEvent::Chord};
  return {};
}

MatchResult KeyMatcher::on_key_up(const Hotkey& binding, Key key) {
  const Key k = binding.key;
  const uint8_t m = binding.modifiers;

  if (uint8_t f = modifier_flag(key); f != 0) {
    // Must precede the twin test below: with ControlLeft and ControlRight down, releasing one
    // still leaves flag 1 and the hold goes on.
    std::erase(held, key);
    if (!hotkey_held) return {};
    if (m == 0) {
      if (is_modifier(k) && key == k) {
        hotkey_held = false;
        return {false, HotkeyEvent::Released};
      }
      return {};
    }
    // The first required modifier let go (with no twin still down) ends the key.
    if (!(m & f) || (modifier_flags_of(held) & f)) return {};
    hotkey_held = false;
    return {false, HotkeyEvent::Released};
  }

  if (key == Key::Escape) {
    esc_down = false;
    return {};
  }

  if (key != k) return {};
  // Independent of hotkey_held: if a modifier's release already ended the hold, this key-up is
  // still swallowed but carries no event.
  MatchResult result{swallow_release, std::nullopt};
  swallow_release = false;
  if (hotkey_held) {
    hotkey_held = false;
    result.event = HotkeyEvent::Released;
  }
  return result;
}

void KeyMatcher::retain_held_keys(uint8_t keep) {
  const platform::KeyState& keys = platform::key_state();
  std::erase_if(held, [&](Key k) {
    if (modifier_flag(k) & keep) return false;
    auto vk = virtual_key(k);
    return vk && !keys.is_down(*vk);
  });
}

}  // namespace ravlen::hotkey
