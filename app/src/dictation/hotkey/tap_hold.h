#pragma once
// The tap-and-hold rules of the dictation key: from the key's events and the
// instants at which they happen, when a dictation starts, becomes hands-free,
// finishes, is cancelled or discarded. A plain value: no locks, no clock of
// its own; the dictation thread owns the one instance and passes the time in.
#include <cstdint>
#include <optional>
#include <string_view>

#include "ravlen/clock.h"

namespace ravlen::hotkey {

// The messages of the dictation channel.
enum class HotkeyEvent : uint8_t {
  Pressed = 0,   // the dictation key went down (auto-repeat included)
  Released = 1,  // the dictation key went up
  Esc = 2,       // the Esc key was pressed
  Chord = 3,     // another key was pressed together with the dictation key
};

// What the dictation thread is told to do.
enum class HotkeyAction : uint8_t {
  StartRecording = 0,
  StartHandsFree = 1,
  DiscardRecording = 2,
  HandsFree = 3,
  FinishRecording = 4,
  CancelRecording = 5,
  EscWarning = 6,
};

// "StartRecording", "HandsFree", ...: the text the dictation thread logs.
std::string_view action_name(HotkeyAction action);
std::string_view event_name(HotkeyEvent event);

// A lone modifier must be held this long before it records.
inline constexpr Duration kLoneModifierDelay = std::chrono::milliseconds(200);
// A release sooner than this after the press is a tap: hands-free.
inline constexpr Duration kTapLimit = std::chrono::milliseconds(300);
// Another key this soon after a lone modifier's press discards the recording.
inline constexpr Duration kLoneModifierChordWindow = std::chrono::seconds(1);
// A second Esc within this time of the warning cancels.
inline constexpr Duration kEscWindow = std::chrono::seconds(2);

struct TapHoldState {
  enum class State : uint8_t {
    Idle = 0,               // no dictation
    Pending = 1,            // a lone modifier is down, not yet long enough
    Holding = 2,            // recording while the key is held
    HandsFree = 3,          // recording with the key released
    HandsFreeStopping = 4,  // hands-free, key down again; its release finishes
  };

  State state = State::Idle;
  // The press that left Idle; unchanged through Pending, Holding and the
  // switch to hands-free.
  Instant press{};
  // The last Esc that gave EscWarning.
  std::optional<Instant> last_esc;
  // The key is down as far as the machine knows (auto-repeat is ignored).
  bool key_down = false;
  // The binding is a single modifier key; set by the owner before a press is
  // fed while Idle or Pending.
  bool lone_modifier = false;

  std::optional<HotkeyAction> on_event(HotkeyEvent event, Instant now);
  // The time rule: promotes Pending to Holding once the key has been down
  // for kLoneModifierDelay.
  std::optional<HotkeyAction> on_tick(Instant now);
  // Back to Idle when a dictation ended by another road; press and
  // lone_modifier stay.
  void reset();

  // When Pending: the instant at which on_tick will start the recording.
  std::optional<Instant> pending_deadline() const;
};

// now - since, or zero when now is earlier (a clock that went backwards).
Duration elapsed_since(Instant since, Instant now);

}  // namespace ravlen::hotkey
