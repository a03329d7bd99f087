#include "dictation/dictation_loop.h"

#include "dictation/notes.h"
#include "dictation/cues.h"
#include "ravlen/log.h"
#include "shell/clock_wait.h"
#include "shell/publish.h"
#include "shell/shared.h"
#include "shell/window.h"

namespace ravlen::main {

using hotkey::HotkeyAction;
using hotkey::HotkeyEvent;
using State = hotkey::TapHoldState::State;

namespace {

bool is_recording(Phase p) { return p == Phase::Recording || p == Phase::HandsFree; }

// A held Alt or Win key would act on its own when released alone (menus,
// launchers); the paste worker taps a key that does nothing in between.
bool wants_dummy_key(const hotkey::Hotkey& key) {
  constexpr uint8_t kAltOrMeta = hotkey::kAlt | hotkey::kMeta;
  if (key.modifiers & kAltOrMeta) return true;
  return key.modifiers == 0 && (hotkey::modifier_flag(key.key) & kAltOrMeta) != 0;
}

}  // namespace

Phase resting_phase(Shared& shared) {
  switch (shared.local_engine_state()) {
    case LocalEngineState::Loaded:
      return Phase::Ready;
    case LocalEngineState::Downloading:
      return Phase::Downloading;
    case LocalEngineState::Present:
      return Phase::Loading;
    case LocalEngineState::None:
      break;
  }
  return Phase::NoModel;
}

void rest(Shared& shared) {
  // The model workers leave a running dictation's phase alone. A load that
  // ended between the look at the engine and the change of the phase would
  // leave a stale one behind: look again once it is set.
  Phase phase = resting_phase(shared);
  for (;;) {
    shared.set_phase(phase);
    const Phase now = resting_phase(shared);
    if (now == phase) return;
    phase = now;
  }
}

DictationLoop::DictationLoop(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared,
                             recorder::Recorder recorder, paste::PasteSender paste, DictationServices services)
    : events_(std::move(events)),
      shared_(std::move(shared)),
      recorder_(std::move(recorder)),
      paste_(std::move(paste)),
      services_(std::move(services)),
      started_at_(clock().now()),
      next_tick_(started_at_ + kTickInterval) {}

DictationLoop::~DictationLoop() { let_go_jobs(); }

void DictationLoop::run() {
  while (pass()) {
  }
}

Duration DictationLoop::wait_time() const {
  const Instant now = clock().now();
  Duration wait = std::clamp(next_tick_ - now, Duration::zero(), kTickInterval);
  if (std::optional<Instant> deadline = tap_.pending_deadline())
    wait = std::clamp(*deadline - now, Duration::zero(), wait);
  return wait;
}

bool DictationLoop::pass() {
  Received<DictationEvent> got = recv_by(events_, clock().now() + wait_time());
  switch (got.status) {
    case RecvStatus::Disconnected:
      return false;
    case RecvStatus::Timeout:
      tick();
      return true;
    case RecvStatus::Ok:
      handle(*got.value);
      // A held key sends a press every 40 ms or so for as long as it is
      // held; the timers must not wait for the release.
      if (clock().now() >= next_tick_) tick();
      return true;
  }
  return true;
}

void DictationLoop::handle(const DictationEvent& event) {
  take_password_answer(false);
  // A key event that happened after a lone modifier's deadline: the
  // recording starts first. One from before the deadline is taken as it
  // happened, however late it is handled.
  std::optional<Instant> deadline = tap_.pending_deadline();
  if (deadline && event.received >= *deadline) tick();
  feed(event);
}

void DictationLoop::feed(const DictationEvent& event) {
  Shared& s = *shared_;
  std::optional<hotkey::Hotkey> binding;
  if (event.event == HotkeyEvent::Pressed) {
    binding = current_hotkey(s);
    if (wants_dummy_key(*binding)) (void)paste_.send(paste::TapDummyKey{});
  }
  if (*s.phase.lock() == Phase::Transcribing) return;
  if (event.event == HotkeyEvent::Pressed && (tap_.state == State::Idle || tap_.state == State::Pending))
    tap_.lone_modifier = binding->is_lone_modifier();
  if (std::optional<HotkeyAction> action = tap_.on_event(event.event, event.received)) dispatch(*action);
}

void DictationLoop::tick() {
  Shared& s = *shared_;
  settle_late_audio();
  take_password_answer(false);
  const Instant now = clock().now();
  next_tick_ = now + kTickInterval;
  std::optional<HotkeyAction> action = tap_.on_tick(now);
  const bool promoted = action.has_value();
  const Phase phase = *s.phase.lock();
  const bool recording = is_recording(phase);

  if (recording && !promoted) {
    recorder::MicStatus mic = recorder::check_mic(recorder_.mic());
    if (mic.kind != recorder::MicStatus::Kind::Ok) {
      logf("ravlen: microphone failed during the recording: {}", recorder::to_string(mic));
      mic_fault_ = mic;
      reset_tap();
      action = HotkeyAction::FinishRecording;
    }
  }

  if (!action && recording) {
    Duration t = hotkey::elapsed_since(started_at_, now);
    if (t >= kRecordingLimit) {
      logf("ravlen: dictation limit {} s reached, finishing",
           std::chrono::duration_cast<std::chrono::seconds>(kRecordingLimit).count());
      reset_tap();
      missed_holds_ = 0;
      action = HotkeyAction::FinishRecording;
    } else if (t >= kLimitWarning && !s.limit_warn.exchange(true)) {
      log("ravlen: one minute of the dictation limit left");
      publish_state(s);
    }
  }

  if (tap_.state != State::Holding) {
    missed_holds_ = 0;
  } else if (!action && phase == Phase::Recording) {
    hotkey::HotkeyState* keys = s.hotkey_state();
    if (keys && hotkey::is_hotkey_held(*keys) == hotkey::PhysicalHold::Up) {
      if (missed_holds_ < 255) ++missed_holds_;
      if (missed_holds_ >= kMissedHoldsLimit) {
        log("ravlen: hotkey no longer physically held, finishing");
        tap_.reset();
        action = HotkeyAction::FinishRecording;
        hotkey::reset_matcher(*keys);
        missed_holds_ = 0;
      }
    } else {
      missed_holds_ = 0;
    }
  }

  bool hint_expired = false;
  {
    auto hint = s.esc_hint.lock();
    if (*hint && hotkey::elapsed_since(**hint, now) > kEscHintLife) {
      hint->reset();
      hint_expired = true;
    }
  }
  // The snapshot takes the hint's lock itself.
  if (hint_expired) {
    log("ravlen: esc hint expired, still recording");
    publish_state(s);
  }

  // The refusal ends the dictation; an end the timers chose in the same tick
  // would end it a second time.
  if (abort_on_refusal()) return;

  if (!action && phase == Phase::HandsFree) {
    vad::SpeechState speech = recorder_.speech_state();
    uint64_t quiet = speech.samples_seen - std::min(speech.last_speech, speech.samples_seen);
    if (quiet >= kHandsFreeSilenceSamples) {
      logf("ravlen: hands-free: {:.0f} s without speech, stopping", static_cast<double>(quiet) / 16'000);
      reset_tap();
      action = HotkeyAction::FinishRecording;
      if (!speech.speech) {
        *s.last_error.lock() = ui_text(s, "handsfree_silence");
        action = HotkeyAction::CancelRecording;
      }
    }
  }

  if (!action) return;
  if (*s.phase.lock() == Phase::Transcribing) return;
  dispatch(*action);
}

void DictationLoop::reset_tap() {
  // The loop ends a dictation while the key is still held (a microphone
  // fault, the limit, a refusal, a failed start): the key's repeats, a press
  // every 40 ms or so, must not start the next one at once. Its release
  // clears the mark, and the next press starts a dictation again.
  bool down = tap_.key_down;
  if (hotkey::HotkeyState* keys = shared_->hotkey_state(); down && keys)
    down = hotkey::is_hotkey_held(*keys) != hotkey::PhysicalHold::Up;
  tap_.reset();
  tap_.key_down = down;
}

bool DictationLoop::abort_on_refusal() {
  if (!cloud_job_ || !cloud_job_->early) return false;
  std::optional<cloud::CloudFailure> refusal = *cloud_job_->early->lock();
  if (!refusal || refusal->kind != cloud::CloudFailure::Kind::Server || refusal->code != "in_use") return false;
  Shared& s = *shared_;
  log("ravlen: cloud in use elsewhere, recording stopped");
  cloud_job_->let_go();
  cloud_job_.reset();
  if (local_job_) {
    local_job_->cancel_flag()->store(true);
    local_job_.reset();
  }
  recorder_.cancel();
  remove_entry(false);
  s.diag->count_error("cloud:in_use");
  play_cue(s, sound::SoundCue::Error);
  s.partial.lock()->reset();
  *s.last_error.lock() = cloud_failure_note(s, *refusal);
  reset_tap();
  rest(s);
  show_window(s, "main");
  return true;
}

void DictationLoop::dispatch(HotkeyAction action) {
  Shared& s = *shared_;
  logf("ravlen: {}", hotkey::action_name(action));
  if (action == HotkeyAction::HandsFree) {
    s.set_phase(Phase::HandsFree);
    return;
  }
  s.esc_hint.lock()->reset();
  switch (action) {
    case HotkeyAction::StartRecording:
    case HotkeyAction::StartHandsFree:
      start(action);
      break;
    case HotkeyAction::DiscardRecording:
      discard();
      break;
    case HotkeyAction::CancelRecording:
      cancel();
      break;
    case HotkeyAction::EscWarning:
      esc_warning();
      break;
    case HotkeyAction::FinishRecording:
      finish();
      break;
    case HotkeyAction::HandsFree:
      break;
  }
}

DictationServices program_services(const std::shared_ptr<Shared>& shared) {
  DictationServices services;
  services.cloud = program_cloud_account(shared);
  services.probe = [] { return ask_focused_field_is_password(); };
  services.start_cloud_job = cloud::spawn_cloud_job;
  return services;
}

void run_dictation_loop(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared, recorder::Recorder recorder,
                        paste::PasteSender paste) {
  DictationServices services = program_services(shared);
  DictationLoop loop(std::move(events), std::move(shared), std::move(recorder), std::move(paste),
                     std::move(services));
  loop.run();
}

}  // namespace ravlen::main
