#include "dictation/hotkey/state.h"

#include "dictation/hotkey/hook.h"
#include "dictation/paste_flags.h"

namespace ravlen::hotkey {

bool on_key_event(HotkeyState& state, Key key, bool down, const HotkeyCallback& callback) {
  // The paste worker's own Ctrl+V: let everything pass untouched.
  if (paste::INJECTING.load()) return false;

  std::optional<CaptureResult> captured;
  {
    auto capture = state.capture.lock();
    if (capture->has_value()) {
      KeyCapture& c = **capture;
      captured = down ? c.on_key_down(key) : c.on_key_up(key);
      if (!captured) return false;
      capture->reset();
    }
  }
  if (captured) {
    if (captured->is_esc()) {
      callback(HotkeyNotice{HotkeyNotice::CaptureEsc{}});
    } else {
      callback(HotkeyNotice{HotkeyNotice::Captured{*captured->binding}});
    }
    return false;
  }

  const Hotkey current = *state.binding.lock();
  MatchResult result;
  {
    auto matcher = state.matcher.lock();
    if (down) {
      // The keyboard is read now, but the key may have been pressed a while
      // ago: the hook and raw input run behind it on a busy machine. A
      // modifier the combination needs may already be up with its release
      // still on the way; it counts until that release is handled.
      const uint8_t keep = key == current.key ? current.modifiers : 0;
      if (!matcher->held.empty()) matcher->retain_held_keys(keep);
      result = matcher->on_key_down(current, key);
    } else {
      result = matcher->on_key_up(current, key);
    }
  }

  // Esc, chord keys and every other typed key count as typing; modifier keys
  // and the dictation key itself do not.
  if (down && !is_modifier(key) && !result.swallow && result.event != HotkeyEvent::Pressed && key != kDummyKey &&
      !paste::INJECTING.load()) {
    paste::TYPED_SINCE_PASTE.store(true);
  }

  if (result.event) callback(HotkeyNotice{HotkeyNotice::Event{*result.event}});
  return result.swallow;
}

Hotkey binding(HotkeyState& state) { return *state.binding.lock(); }

void set_binding(HotkeyState& state, const Hotkey& binding) {
  *state.binding.lock() = binding;
  reset_matcher(state);
  // The running hook takes the new combination away from other programs.
  refresh_grab(state);
}

void reset_matcher(HotkeyState& state) { state.matcher.lock()->reset(); }

void forget_released_keys(HotkeyState& state) {
  auto matcher = state.matcher.lock();
  if (!matcher->held.empty()) matcher->retain_held_keys();
}

PhysicalHold is_hotkey_held(HotkeyState& state) { return binding(state).is_physically_down(); }

HotkeyStatus status(HotkeyState& state) { return *state.status.lock(); }

void begin_capture(HotkeyState& state) { *state.capture.lock() = KeyCapture{}; }

void cancel_capture(HotkeyState& state) { state.capture.lock()->reset(); }

bool is_capturing(HotkeyState& state) { return state.capture.lock()->has_value(); }

}  // namespace ravlen::hotkey
