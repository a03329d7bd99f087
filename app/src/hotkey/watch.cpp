#include "hotkey/watch.h"

#include <chrono>

#include "ravlen/clock.h"

namespace ravlen::hotkey {

uint32_t tick_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms);
}

bool is_duplicate(const std::optional<LastHookEvent>& last, Key key, bool down, uint32_t now) {
  return last && last->key == key && last->down == down && now - last->tick <= kDuplicateWindowMs;
}

bool watch_pass(WatchMemory& memory, const WatchInputs& in) {
  // Only a key event counts as a sign of life: a hook thread that starts
  // and then reports nothing must not reopen the series of installs.
  if (in.key_events != memory.key_events_at_install) memory.installs_in_row = 0;
  if (in.raw_tick == 0) return false;
  if (in.own_window_in_front) return false;
  if (static_cast<int32_t>(in.raw_tick - in.hook_tick) < 1501) return false;
  if (static_cast<int32_t>(in.now - in.raw_tick) < 500) return false;
  if (memory.installs_in_row > 2) return false;
  memory.installs_in_row += 1;
  memory.key_events_at_install = in.key_events;
  return true;
}

}  // namespace ravlen::hotkey
