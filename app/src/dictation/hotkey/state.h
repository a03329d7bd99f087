#pragma once
// The hotkey module's shared record, the messages it sends to the
// application, and the one handler every key press and release goes through.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "dictation/hotkey/binding.h"
#include "dictation/hotkey/capture.h"
#include "dictation/hotkey/matcher.h"
#include "dictation/hotkey/tap_hold.h"
#include "ravlen/fatal.h"

namespace ravlen::hotkey {

// The module's problem state.
struct HotkeyStatus {
  enum class Kind : uint8_t { None, Elevated, Failed };
  Kind kind = Kind::None;
  // For Failed: a reason code ("hook_refused", "no_display", "no_record") or
  // a failure text.
  std::string reason;

  bool operator==(const HotkeyStatus&) const = default;
};

// The one message type from the hotkey module to the application.
struct HotkeyNotice {
  struct Captured {  // a key capture ended with a new binding
    Hotkey binding;
  };
  struct CaptureEsc {};  // a key capture ended with Esc
  struct Event {         // the matcher produced an event
    HotkeyEvent event;
  };
  struct StatusChanged {};  // the HotkeyStatus changed

  std::variant<Captured, CaptureEsc, Event, StatusChanged> value;
};

// The application's callback. It is called on the hook, raw-input and
// watchdog threads, possibly at the same time, and never while a lock of the
// hotkey module is held, so it may call the accessors below.
using HotkeyCallback = std::function<void(const HotkeyNotice&)>;
// The shared holder that every thread of the module keeps a reference to.
using SharedHotkeyCallback = std::shared_ptr<const HotkeyCallback>;

// Shared by the hook thread, the raw-input window, the watchdog and the
// application; each part behind its own lock, taken one at a time.
struct HotkeyState {
  explicit HotkeyState(Hotkey binding) : binding("hotkey binding", binding) {}

  Guarded<HotkeyStatus> status{"hotkey status"};
  Guarded<Hotkey> binding;
  Guarded<std::optional<KeyCapture>> capture{"hotkey capture"};
  Guarded<KeyMatcher> matcher{"hotkey matcher"};
};

// Every key press (down) and release from the hook or the raw-input window.
// Feeds a running capture, or else the matcher; notes typing for the paste
// worker's leading-space rule; sends the outcome to the callback. True when
// the hook must swallow the key.
bool on_key_event(HotkeyState& state, Key key, bool down, const HotkeyCallback& callback);

Hotkey binding(HotkeyState& state);
// Replaces the binding, then (after releasing that lock) resets the matcher.
void set_binding(HotkeyState& state, const Hotkey& binding);
void reset_matcher(HotkeyState& state);
// Drops held modifier keys whose release was lost (end of every dictation).
void forget_released_keys(HotkeyState& state);
// Whether the binding in force is physically held now.
PhysicalHold is_hotkey_held(HotkeyState& state);
HotkeyStatus status(HotkeyState& state);

// Starts recording a new key, replacing a capture that was running.
void begin_capture(HotkeyState& state);
void cancel_capture(HotkeyState& state);
bool is_capturing(HotkeyState& state);

}  // namespace ravlen::hotkey
