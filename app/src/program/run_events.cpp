/*
 * Turns what happens around the running program (exit requests, a closed window, a second start,
 * keyboard notices) into work on the shared state. on_hotkey_event sorts the hook module's
 * notices: key events travel through the sender to the dictation thread, while captures and status
 * changes end in publish_state. The delayed show gets a detached thread, so its caller does not
 * wait.
 */
#include "program/run_events.h"

#include "dictation/cues.h"
#include "dictation/focus_probe.h"
#include "dictation/hotkey/hook.h"
#include "ravlen/clock.h"
#include "ravlen/log.h"
#include "ravlen/platform/shell.h"
#include "ravlen/thread.h"
#include "ravlen/utf8.h"
#include "shell/publish.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"
#include "shell/window.h"

namespace ravlen::main {

inline constexpr Duration kSecondLaunchDelay = std::chrono::milliseconds(150);

bool on_run_event(Shared& shared, const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Exit:
      // The counters and the history entries not yet written first: a paste
      // worker that hangs cannot lose them.
      shared.diag->save_if_dirty();
      shared.history.save_unsaved();
      paste::sync();
      return true;
    case RunEvent::Kind::ExitRequested:
      // What counts is whether a code is there, not its value: a request with code 0 gives true,
      // one without a code gives false.
      return event.code.has_value();
  }
  return true;
}

void on_window_closed(Shared& shared, const std::string& label) {
  hotkey::HotkeyState* h = shared.hotkey_state();
  // The pointer can be null, so it is tested before is_capturing dereferences it. When no capture
  // runs, nothing is published.
  if (label != "main" || !h || !hotkey::is_capturing(*h)) return;
  hotkey::cancel_capture(*h);
  publish_state(shared);
}

void on_second_launch(const std::shared_ptr<Shared>& shared, const std::vector<std::string>&, const std::string&) {
  log("ravlen: second launch: showing the window");
  // The lambda holds its own shared_ptr, which keeps the state alive through the pause although
  // the thread is detached.
  auto t = spawn_unnamed([shared] { delayed_show_thread_main(shared); });
  if (!t) fatal("failed to spawn thread");
  t->detach();
}

void delayed_show_thread_main(std::shared_ptr<Shared> shared) {
  clock().sleep_for(kSecondLaunchDelay);
  show_window(*shared, "main");
}

hotkey::CapturedHotkey hotkey_capture_payload(Shared& shared, const hotkey::CaptureResult& result) {
  const UiLang lang = shared.ui_language();
  return hotkey::capture_payload(result, lang, [lang](std::string_view key) { return strings::t(lang, key); });
}

namespace {

void on_key_event(Shared& shared, const Sender<DictationEvent>& events, hotkey::HotkeyEvent event) {
  // Taken before anything else, so the time spent on the warm-up, the log and the cue does not
  // shift the time stamp sent along.
  const Instant received = clock().now();
  if (event == hotkey::HotkeyEvent::Pressed) {
    warm_up_focus_probe();
    // The lock is held for this one comparison, so the cue below plays with the phase unlocked. A
    // busy press is still sent on afterwards.
    bool busy = *shared.phase.lock() == Phase::Transcribing;
    if (busy) {
      log("ravlen: busy: still recognising the previous dictation");
      play_cue(shared, sound::SoundCue::Error);
    }
  }
  // The dictation thread may have ended; nothing to do then.
  (void)events.send(DictationEvent{event, received});
}

void on_capture(Shared& shared, const hotkey::CaptureResult& result) {
  hotkey::CapturedHotkey payload = hotkey_capture_payload(shared, result);
  logf("ravlen: hotkey captured {} -> {}", payload.text ? "Some(" + utf8::debug_quoted(*payload.text) + ")" : "None",
       payload.verdict);
  // Without a shell service the event is skipped, but the state is still published.
  if (platform::Shell* shell = platform::try_service<platform::Shell>())
    (void)shell->emit("hotkey-captured", json::dump(payload.to_json()));
  publish_state(shared);
}

void on_status_change(Shared& shared) {
  if (hotkey::HotkeyState* h = shared.hotkey_state())
    if (hotkey::status(*h).kind == hotkey::HotkeyStatus::Kind::Failed) show_window(shared, "main");
  publish_state(shared);
}

}  // namespace

void on_hotkey_event(const std::shared_ptr<Shared>& shared, const Sender<DictationEvent>& events,
                     const hotkey::HotkeyNotice& notice) {
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, hotkey::HotkeyNotice::Event>) {
          on_key_event(*shared, events, n.event);
        } else if constexpr (std::is_same_v<N, hotkey::HotkeyNotice::Captured>) {
          on_capture(*shared, hotkey::CaptureResult{n.binding});
        } else if constexpr (std::is_same_v<N, hotkey::HotkeyNotice::CaptureEsc>) {
          on_capture(*shared, hotkey::CaptureResult::esc());
        } else {
          // Takes whatever alternative the branches above do not name, so a new kind of notice
          // would be treated as a status change unless it gets its own branch.
          on_status_change(*shared);
        }
      },
      notice.value);
}

void dictation_thread_main(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared,
                           recorder::Recorder recorder, paste::PasteSender paste) {
  run_dictation_loop(std::move(events), std::move(shared), std::move(recorder), std::move(paste));
}

}  // namespace ravlen::main
