#pragma once
// The process-wide records that the hook thread, the raw-input thread and
// the watchdog share.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <functional>

#include "dictation/hotkey/state.h"
#include "dictation/hotkey/watch.h"
#include "ravlen/platform/key_hook.h"
#include "ravlen/platform/raw_keys.h"

namespace ravlen::hotkey {

struct HookRecords {
  std::atomic<uint32_t> hook_tick{0};   // the hook's last sign of life
  std::atomic<uint32_t> raw_tick{0};    // the newest raw key, 0 = none yet
  std::atomic<uint64_t> key_events{0};  // key events the hook reported

  // Held by a reader from its claim of a key (the hook's report, or raw
  // input's own once the hook was too late) until the key is handled, so
  // that the matcher gets the keys in the order they were claimed: a key the
  // hook has claimed is handled before a later one that raw input claims.
  std::mutex order_mutex;
  // The hook's recent key events; the raw-input thread waits on the
  // condition for the hook to report a key it has just seen itself.
  std::mutex last_mutex;
  std::condition_variable last_changed;
  RecentHookEvents recent_hook_events;
  // The keys raw input handled because the hook had not reported them in
  // time; the hook drops its own late report of one.
  RecentHookEvents recent_raw_events;

  // The running installation of the hook (what the watchdog removes) and
  // the callback that grab failures are reported to.
  std::mutex hook_mutex;
  std::shared_ptr<platform::HookInstall> installed;
  SharedHotkeyCallback callback;
  // Serialises grabbing, so the newest binding is the one taken.
  std::mutex grab_mutex;
  // Set when an install by the watchdog succeeded: the first key event the
  // hook reports then clears a Failed status.
  std::atomic<bool> clear_failure_on_key{false};
  // Set by the watchdog for the hook thread it starts.
  std::atomic<bool> reinstall_pending{false};
  // From the start of a hook thread until its hook is stored in `installed`
  // (or failed): the watchdog installs no second hook meanwhile.
  std::atomic<bool> hook_installing{false};

  // The raw key handler, and the source that stop() ends.
  std::mutex raw_mutex;
  std::shared_ptr<HotkeyState> raw_state;
  SharedHotkeyCallback raw_callback;
  std::shared_ptr<platform::RawKeySource> raw_source;

  // Passes the watchdog has made (tests follow it with this).
  std::atomic<uint64_t> watch_passes{0};

  // The module's threads, counted so that stop() can wait for them.
  std::atomic<bool> stopping{false};
  std::mutex threads_mutex;
  std::condition_variable threads_changed;
  int threads = 0;
};

HookRecords& records();

// Starts a detached thread of the module, counted for stop() while it runs.
Status spawn_counted(std::string name, std::function<void()> fn);

}  // namespace ravlen::hotkey
