#include "dictation/hotkey/watch.h"

#include <chrono>

#include "ravlen/clock.h"

namespace ravlen::hotkey {

uint32_t tick_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  return static_cast<uint32_t>(ms);
}

uint32_t key_tick(uint32_t input_time) { return input_time != 0 ? input_time : tick_now(); }

void note_hook_event(RecentHookEvents& recent, const HookKeyEvent& event) {
  recent.push_back(event);
  while (recent.size() > kRecentHookEventsKept) recent.pop_front();
}

bool take_duplicate(RecentHookEvents& recent, Key key, bool down, uint32_t now) {
  // Signed ages: a hook event stamped just after `now` was read is 0 ms old.
  auto age = [now](const HookKeyEvent& e) { return static_cast<int32_t>(now - e.tick); };
  while (!recent.empty() && age(recent.front()) > static_cast<int32_t>(kDuplicateWindowMs)) recent.pop_front();
  for (auto it = recent.begin(); it != recent.end(); ++it) {
    if (it->key == key && it->down == down) {
      recent.erase(it);
      return true;
    }
  }
  return false;
}

bool watch_pass(WatchMemory& memory, const WatchInputs& in) {
  // Only a key event counts as a sign of life: a hook thread that starts
  // and then reports nothing must not reopen the series of installs.
  if (in.key_events != memory.key_events_at_install) memory.installs_in_row = 0;
  // The hook being installed is the newest one: installing another beside it
  // would leave two running.
  if (in.installing) return false;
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
