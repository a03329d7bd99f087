#include "dictation/hotkey/rawinput.h"

#include <chrono>

#include "dictation/hotkey/records.h"
#include "ravlen/log.h"

namespace ravlen::hotkey::rawinput {
namespace {

// The hook and raw input read the keyboard on connections of their own, so
// a raw record may arrive before the hook's event for the same key. It is
// held this long for the hook's event before it counts as one the hook
// missed.
constexpr auto kHookGrace = std::chrono::milliseconds(40);

// True when the hook reports the key itself. Otherwise raw input takes it
// on, and `order` holds the readers' order lock for the caller to handle the
// key under: a key that the hook took on before and is still handling (its
// thread held up on a busy machine) reaches the matcher first.
bool hook_reports(Key key, bool down, uint32_t input_time, std::unique_lock<std::mutex>& order) {
  HookRecords& r = records();
  const uint32_t tick = key_tick(input_time);
  auto deadline = std::chrono::steady_clock::now() + kHookGrace;
  {
    std::unique_lock l(r.last_mutex);
    if (r.last_changed.wait_until(l, deadline, [&] { return take_duplicate(r.recent_hook_events, key, down, tick); }))
      return true;
  }
  // The order lock comes before the records' lock, as in the hook's callback.
  order = std::unique_lock(r.order_mutex);
  std::lock_guard l(r.last_mutex);
  if (take_duplicate(r.recent_hook_events, key, down, tick)) {
    order.unlock();
    return true;
  }
  // Raw input handles this key; should the hook report it after all, later
  // than the grace, that report is the repeat.
  note_hook_event(r.recent_raw_events, HookKeyEvent{key, down, tick});
  return false;
}

}  // namespace

void install(std::shared_ptr<HotkeyState> state, SharedHotkeyCallback callback) {
  HookRecords& r = records();
  {
    std::lock_guard l(r.raw_mutex);
    r.raw_state = std::move(state);
    r.raw_callback = std::move(callback);
  }
  (void)spawn_counted("ravlen-rawinput", [] { rawinput_thread_main(); });
}

void rawinput_thread_main() {
  HookRecords& r = records();
  auto opened = platform::raw_keys().open();
  if (!opened) {
    logf("ravlen: raw input window failed: {}", opened.error().text());
    return;
  }
  std::shared_ptr<platform::RawKeySource> source = std::move(*opened);
  if (Status s = source->register_keyboard(); !s) {
    logf("ravlen: raw input registration failed: {}", s.error().text());
    return;
  }
  {
    std::lock_guard l(r.raw_mutex);
    if (r.stopping.load()) return;
    r.raw_source = source;
  }
  Status ended = source->run(on_raw_key);
  if (!ended) logf("ravlen: raw input stopped: {}", ended.error().text());
  std::lock_guard l(r.raw_mutex);
  if (r.raw_source == source) r.raw_source.reset();
}

void on_raw_key(const platform::RawKeyEvent& event) {
  if (event.virtual_key == 255) return;
  HookRecords& r = records();
  uint32_t now = tick_now();
  r.raw_tick.store(now == 0 ? 1 : now);
  Key key = key_from_virtual_key(event.virtual_key);
  std::unique_lock<std::mutex> order;
  if (hook_reports(key, event.down, event.time, order)) return;

  std::shared_ptr<HotkeyState> state;
  SharedHotkeyCallback callback;
  {
    std::lock_guard l(r.raw_mutex);
    state = r.raw_state;
    callback = r.raw_callback;
  }
  if (state && callback) (void)on_key_event(*state, key, event.down, *callback);
}

void stop() {
  HookRecords& r = records();
  std::shared_ptr<platform::RawKeySource> source;
  {
    std::lock_guard l(r.raw_mutex);
    source = std::move(r.raw_source);
    r.raw_state.reset();
    r.raw_callback.reset();
  }
  if (source) source->stop();
}

}  // namespace ravlen::hotkey::rawinput
