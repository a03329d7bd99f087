/*
 * Runs the keyboard hook on its own thread, feeds its key events to the matcher and replaces the
 * hook when it seems lost. start resets the shared records and then launches the hook thread, raw
 * input and the watchdog, which meet in records() and the HotkeyState. Each hook event leaves a
 * tick and a count behind; the watchdog samples these once a second and may remove the hook and
 * spawn a new thread for it. stop raises its flag first, then removes the hook and waits for the
 * counted threads to leave.
 */
#include "dictation/hotkey/hook.h"

#include <sys/resource.h>
#include <unistd.h>

#include "dictation/hotkey/rawinput.h"
#include "dictation/hotkey/records.h"
#include "dictation/paste.h"
#include "dictation/paste_flags.h"
#include "ravlen/clock.h"
#include "ravlen/log.h"
#include "ravlen/platform/foreground.h"
#include "ravlen/thread.h"

namespace ravlen::hotkey {

HookRecords& records() {
  // Never destroyed: detached threads may still read it while the process ends.
  static HookRecords* r = new HookRecords;
  return *r;
}

Status spawn_counted(std::string name, std::function<void()> fn) {
  HookRecords& r = records();
  {
    std::lock_guard l(r.threads_mutex);
    // Counted before the thread exists, so stop() cannot see zero while a thread is about to
    // start. If the start fails, done() takes the count back.
    r.threads += 1;
  }
  auto done = [&r] {
    std::lock_guard l(r.threads_mutex);
    r.threads -= 1;
    r.threads_changed.notify_all();
  };
  auto thread = spawn_named(std::move(name), [fn = std::move(fn), done] {
    // The destructor counts the thread out after fn, from whichever return fn leaves by.
    struct End {
      std::function<void()> f;
      ~End() { f(); }
    } end{done};
    fn();
  });
  if (!thread) {
    done();
    return thread.error();
  }
  thread->detach();
  return {};
}

namespace {

// A Failed status ends: the hook works again.
void clear_failure(HotkeyState& state, const HotkeyCallback& callback,
                   std::optional<std::string_view> only_reason = std::nullopt) {
  // Carries the outcome out of the locked block, so the callback runs after the status guard is
  // gone and may look at the status itself.
  bool cleared = false;
  {
    auto status = state.status.lock();
    // With only_reason given, a failure of another kind stays: a successful grab in refresh_grab
    // must not wipe out a refused hook.
    if (status->kind == HotkeyStatus::Kind::Failed && (!only_reason || status->reason == *only_reason)) {
      *status = HotkeyStatus{};
      cleared = true;
    }
  }
  if (cleared) {
    log("ravlen: hotkey: the dictation key works again");
    callback(HotkeyNotice{HotkeyNotice::StatusChanged{}});
  }
}

bool own_window_in_front() {
  platform::Foreground* fg = platform::try_service<platform::Foreground>();
  if (!fg) return false;
  platform::WindowId window = fg->foreground_window();
  return window != 0 && fg->window_process(window) == fg->own_process();
}

// Installs the hook; true when it runs with the binding taken.
bool install_and_grab(const std::shared_ptr<HotkeyState>& state, const SharedHotkeyCallback& callback,
                      std::shared_ptr<platform::HookInstall>& out) {
  HookRecords& r = records();
  // The hook holds the state weakly, so its handler does not keep the state alive; once the state
  // is gone, events are dropped.
  std::weak_ptr<HotkeyState> weak = state;
  auto installed = platform::key_hook().install([weak, callback](const platform::HookEvent& event) {
    if (auto s = weak.lock()) hook_callback(*s, *callback, event);
  });
  if (!installed) {
    log(fmt::format("global hotkey listener failed: {}", installed.error().text()));
    report_failure(*state, failure_reason_code(installed.error()), *callback);
    return false;
  }
  out = *installed;
  {
    // Published before the grab is tried, so stop() and refresh_grab can already reach this hook.
    std::lock_guard l(r.hook_mutex);
    r.installed = out;
    r.callback = callback;
  }
  Status grabbed;
  {
    // The binding is read inside the lock. Otherwise this thread and refresh_grab could each read
    // a binding and set their grabs in the opposite order, leaving the older one in force.
    std::lock_guard g(r.grab_mutex);
    grabbed = out->set_grab(grab_for(binding(*state)));
  }
  // The callback runs with no lock of the module held.
  if (!grabbed) {
    if (grabbed.error().has_kind(platform::kHookGrabTaken)) {
      report_failure(*state, kReasonGrabTaken, *callback);
    } else {
      logf("ravlen: hotkey: the dictation key cannot be taken from other programs: {}", grabbed.error().text());
    }
    // The hook stays installed and out stays set, so the caller still pumps its events. The false
    // merely tells it that the grab is missing.
    return false;
  }
  return true;
}

}  // namespace

std::optional<platform::KeyGrab> grab_for(const Hotkey& binding) {
  if (binding.is_lone_modifier()) return std::nullopt;
  uint32_t code = 0;
  if (binding.key.is_unknown()) {
    // An unknown key's code is used as it stands, without the 1 to 254 range that virtual_key
    // applies; code 0 is sorted out below.
    code = binding.key.code();
  } else if (auto vk = virtual_key(binding.key)) {
    code = *vk;
  } else {
    return std::nullopt;
  }
  if (code == 0 || binding.key == kDummyKey) return std::nullopt;
  return platform::KeyGrab{code, binding.modifiers};
}

void refresh_grab(HotkeyState& state) {
  HookRecords& r = records();
  std::shared_ptr<platform::HookInstall> installed;
  SharedHotkeyCallback callback;
  {
    // Both pointers are copied under the lock and used after it. The copies keep the hook and the
    // callback alive if stop() or the watchdog empties the records meanwhile.
    std::lock_guard l(r.hook_mutex);
    installed = r.installed;
    callback = r.callback;
  }
  if (!installed || !callback) return;
  Status grabbed;
  {
    std::lock_guard g(r.grab_mutex);
    grabbed = installed->set_grab(grab_for(binding(state)));
  }
  if (grabbed) {
    // Other failures are left alone, since a successful grab says nothing about them.
    clear_failure(state, *callback, kReasonGrabTaken);
  } else if (grabbed.error().has_kind(platform::kHookGrabTaken)) {
    report_failure(state, kReasonGrabTaken, *callback);
  } else {
    logf("ravlen: hotkey: the dictation key cannot be taken from other programs: {}", grabbed.error().text());
  }
}

std::shared_ptr<HotkeyState> start(Hotkey binding, HotkeyCallback callback) {
  auto shared_callback = std::make_shared<const HotkeyCallback>(std::move(callback));
  auto state = std::make_shared<HotkeyState>(binding);
  HookRecords& r = records();
  // The records outlive a stop(), so a new start must reset them before any thread runs; a
  // stopping flag left set would make the new threads quit at once.
  r.stopping.store(false);
  r.hook_tick.store(0);
  r.raw_tick.store(0);
  r.key_events.store(0);
  r.clear_failure_on_key.store(false);
  r.reinstall_pending.store(false);
  {
    std::lock_guard l(r.last_mutex);
    r.recent_hook_events.clear();
    r.recent_raw_events.clear();
  }
  spawn_hotkey_thread(state, shared_callback);
  rawinput::install(state, shared_callback);
  // Without the watchdog everything but the re-install still works.
  (void)spawn_counted("ravlen-hook-watch", [state, shared_callback] { hook_watch_thread_main(state, shared_callback); });
  return state;
}

void stop() {
  HookRecords& r = records();
  // Set before the hook is taken from the records. A hook thread that stores its hook earlier has
  // it removed below; one that stores it later finds the flag in its own check after the install.
  r.stopping.store(true);
  std::shared_ptr<platform::HookInstall> installed;
  {
    std::lock_guard l(r.hook_mutex);
    installed = std::move(r.installed);
    r.callback.reset();
  }
  // Called without hook_mutex, which the hook thread itself needs to tidy up once run() returns.
  if (installed) installed->remove();
  rawinput::stop();
  std::unique_lock l(r.threads_mutex);
  // The wait gives up after 10 seconds, so threads may still be running when stop() returns.
  r.threads_changed.wait_for(l, std::chrono::seconds(10), [&] { return r.threads == 0; });
}

void spawn_hotkey_thread(std::shared_ptr<HotkeyState> state, SharedHotkeyCallback callback) {
  // Set here and not in the new thread, so the watchdog sees an install in progress even before
  // that thread is scheduled.
  records().hook_installing.store(true);
  Status s = spawn_counted("ravlen-hotkey", [state, callback] { hotkey_thread_main(state, callback); });
  if (!s) fatal(fmt::format("spawn hotkey thread: {}", s.error().text()));
}

void hotkey_thread_main(const std::shared_ptr<HotkeyState>& state, const SharedHotkeyCallback& callback) {
  HookRecords& r = records();
  // Key events wait for this thread; a refusal (no right to raise) is fine.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
  // The install counts as a sign of life, so the watchdog does not judge the new hook by an old
  // tick.
  r.hook_tick.store(tick_now());
  // Reading and clearing in one step uses the mark up, so a later install does not pass for a
  // repeat of this one.
  bool reinstall = r.reinstall_pending.exchange(false);

  std::shared_ptr<platform::HookInstall> installed;
  bool grabbed = !r.stopping.load() && install_and_grab(state, callback, installed);
  // The hook is stored for the watchdog to remove, or there is none.
  r.hook_installing.store(false);
  // Tests the hook, not grabbed: a hook whose grab was refused is still run.
  if (!installed) return;
  // After an install by the watchdog, the first key the hook reports shows
  // that it works again.
  if (reinstall && grabbed) r.clear_failure_on_key.store(true);
  if (r.stopping.load()) {
    // stop() came before the hook was stored; the last reference closes it.
    std::lock_guard l(r.hook_mutex);
    if (r.installed == installed) r.installed.reset();
    return;
  }

  log("ravlen: hotkey: hook installed, pumping its events");
  Status ended = installed->run();
  if (!ended) logf("ravlen: hotkey: the hook stopped: {}", ended.error().text());
  std::lock_guard l(r.hook_mutex);
  // The watchdog may already have stored a newer hook, so the record is cleared just when it still
  // holds this one.
  if (r.installed == installed) r.installed.reset();
}

void hook_callback(HotkeyState& state, const HotkeyCallback& callback, const platform::HookEvent& event) {
  using Kind = platform::HookEvent::Kind;
  HookRecords& r = records();
  switch (event.kind) {
    case Kind::KeyDown:
    case Kind::KeyUp: {
      bool down = event.kind == Kind::KeyDown;
      Key key = key_from_virtual_key(event.virtual_key);
      uint32_t now = tick_now();
      // Tick and count are taken before the duplicate check, because a key that raw input handled
      // first still proves the hook alive.
      r.hook_tick.store(now);
      r.key_events.fetch_add(1);
      bool handled_by_raw_input = false;
      // Until the key is handled: raw input hands the matcher no later key meanwhile.
      std::lock_guard order(r.order_mutex);
      {
        const uint32_t tick = key_tick(event.time);
        std::lock_guard l(r.last_mutex);
        // One key action can arrive through both the hook and raw input. If raw input was first,
        // its entry is found and the event is not handled again; if not, the event is noted in the
        // hook's own list.
        handled_by_raw_input = take_duplicate(r.recent_raw_events, key, down, tick);
        if (!handled_by_raw_input) note_hook_event(r.recent_hook_events, HookKeyEvent{key, down, tick});
      }
      r.last_changed.notify_all();
      // Stands before the duplicate exit for the same reason: any reported key shows that the
      // re-installed hook works.
      if (r.clear_failure_on_key.exchange(false)) clear_failure(state, callback);
      if (handled_by_raw_input) break;
      // The grab on the display decides what is taken from the focused
      // application; the matcher's swallow answer matches it.
      (void)on_key_event(state, key, down, callback);
      break;
    }
    case Kind::ButtonDown:
      // Clicks during the program's own paste do not count as the user's typing.
      if (!paste::INJECTING.load()) paste::TYPED_SINCE_PASTE.store(true);
      break;
    default:
      break;
  }
}

std::string failure_reason_code(const Error& failure) {
  // The matching kind string itself becomes the code, so the platform's kinds must agree with the
  // reason codes in hook.h for the text lookup to work.
  for (const char* kind : {platform::kHookRefused, platform::kHookNoDisplay, platform::kHookNoRecord,
                           platform::kHookGrabTaken}) {
    if (failure.has_kind(kind)) return kind;
  }
  return failure.text();
}

void report_failure(HotkeyState& state, std::string_view reason, const HotkeyCallback& callback) {
  logf("ravlen: hotkey: the dictation key does not work: {}", reason);
  *state.status.lock() = HotkeyStatus{HotkeyStatus::Kind::Failed, std::string(reason)};
  // The guard in the assignment above is a temporary that ends with its statement, so the status
  // is unlocked by now.
  callback(HotkeyNotice{HotkeyNotice::StatusChanged{}});
}

void update_elevated_status(HotkeyState& state, bool elevated, const HotkeyCallback& callback) {
  // The watchdog calls this every second; the flag limits the notice to real changes.
  bool changed = false;
  {
    auto status = state.status.lock();
    if (status->kind == HotkeyStatus::Kind::None && elevated) {
      status->kind = HotkeyStatus::Kind::Elevated;
      changed = true;
    } else if (status->kind == HotkeyStatus::Kind::Elevated && !elevated) {
      status->kind = HotkeyStatus::Kind::None;
      changed = true;
    }
  }
  if (changed) callback(HotkeyNotice{HotkeyNotice::StatusChanged{}});
}

void hook_watch_thread_main(const std::shared_ptr<HotkeyState>& state, const SharedHotkeyCallback& callback) {
  HookRecords& r = records();
  // Starts from the present count, so keys from before the watchdog ran do not look like new ones.
  WatchMemory memory{r.key_events.load(), 0};
  while (true) {
    clock().sleep_for(std::chrono::seconds(1));
    if (r.stopping.load()) return;
    if (platform::try_service<platform::Foreground>()) {
      update_elevated_status(*state, paste::foreground_is_elevated(false), *callback);
    }
    WatchInputs in;
    in.key_events = r.key_events.load();
    in.hook_tick = r.hook_tick.load();
    in.raw_tick = r.raw_tick.load();
    in.now = tick_now();
    in.own_window_in_front = in.raw_tick != 0 && own_window_in_front();
    in.installing = r.hook_installing.load();
    bool again = watch_pass(memory, in);
    if (!again) {
      r.watch_passes.fetch_add(1);
      continue;
    }

    log("ravlen: keyboard hook lost (Windows removed it), setting it again");
    std::shared_ptr<platform::HookInstall> old;
    {
      std::lock_guard l(r.hook_mutex);
      // Moving the hook out keeps refresh_grab from using it while it is being replaced. remove()
      // then runs without the lock.
      old = std::move(r.installed);
    }
    if (old) old->remove();
    r.hook_tick.store(tick_now());
    // Key releases may have been missed while the hook was lost, so the matcher starts afresh.
    reset_matcher(*state);
    // Must precede the spawn, because the new thread reads the mark as it starts.
    r.reinstall_pending.store(true);
    spawn_hotkey_thread(state, callback);
    r.watch_passes.fetch_add(1);
  }
}

}  // namespace ravlen::hotkey
