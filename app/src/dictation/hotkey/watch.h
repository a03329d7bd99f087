#pragma once
// The pure rules behind the hook watchdog and the raw-input de-duplication,
// on millisecond ticks that wrap like a 32-bit tick counter.
#include <cstdint>
#include <deque>

#include "dictation/hotkey/keys.h"

namespace ravlen::hotkey {

// Milliseconds of the process clock, cut to 32 bits (wrapping).
uint32_t tick_now();

// The tick that a key's two reports are matched by: the time the input
// system gave the key, which the hook's report and raw input's record share
// however late either reader gets it; the process clock now when the key
// came without one.
uint32_t key_tick(uint32_t input_time);

// A key event the hook reported.
struct HookKeyEvent {
  Key key;
  bool down = false;
  uint32_t tick = 0;
};

// The hook's recent key events that no raw record has matched yet, oldest
// first. The hook and raw input read the keyboard on connections of their
// own, so raw records may trail the hook by several events, or run ahead.
// A second list of this kind holds the keys raw input handled itself, for
// the hook's late reports of them.
using RecentHookEvents = std::deque<HookKeyEvent>;
inline constexpr size_t kRecentHookEventsKept = 64;

// A raw key record repeats the hook's event when it is the same key in the
// same direction at most this long after it.
inline constexpr uint32_t kDuplicateWindowMs = 100;

// Adds the hook's event, dropping the oldest beyond the kept number.
void note_hook_event(RecentHookEvents& recent, const HookKeyEvent& event);

// Whether a raw record repeats one of the hook's events: the oldest one of
// the same key (for Unknown, the same code) and direction at most 100 ms
// old. That event is used up; events older than 100 ms are dropped.
bool take_duplicate(RecentHookEvents& recent, Key key, bool down, uint32_t now);

// What the watchdog reads on each pass.
struct WatchInputs {
  uint32_t hook_tick = 0;   // the hook's last sign of life
  uint64_t key_events = 0;  // key events the hook has reported so far
  uint32_t raw_tick = 0;    // the newest raw key, 0 = none yet
  uint32_t now = 0;
  bool own_window_in_front = false;
  bool installing = false;  // a hook thread is still installing its hook
};

// What the watchdog keeps between passes.
struct WatchMemory {
  uint64_t key_events_at_install = 0;  // key events when the hook was last installed
  int installs_in_row = 0;
};

// One pass: true when the hook must be installed again (the memory is then
// updated for that install). Raw input saw a key at least 1.501 s after the
// hook's last sign of life, that key is at least 0.5 s old, our own window
// is not in front, and fewer than three installs followed one another
// without a key event from the hook in between.
bool watch_pass(WatchMemory& memory, const WatchInputs& in);

}  // namespace ravlen::hotkey
