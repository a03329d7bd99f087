// The start of a recording and the ends other than the finish: discard,
// cancel, the Esc warning, and letting go of the recognition jobs.
#include <cmath>

#include "account/cloud.h"
#include "dictation/cues.h"
#include "dictation/dictation_loop.h"
#include "dictation/notes.h"
#include "ravlen/log.h"
#include "ravlen/platform/audio_in.h"
#include "shell/publish.h"
#include "shell/shared.h"
#include "shell/ui_strings.h"
#include "shell/window.h"
#include "history/history_shell.h"

namespace ravlen::main {

using hotkey::HotkeyAction;

namespace {

inline constexpr Duration kPrefixBeyondCue = std::chrono::milliseconds(120);

// Silence at the head of the recording: the Start cue must not be heard in it.
Duration muted_prefix(SoundSet set) {
  if (set == SoundSet::Off) return Duration::zero();
  size_t samples = sound::clip_bytes(set, sound::SoundCue::Start).size() / 2;
  auto cue = std::chrono::duration<double>(static_cast<double>(samples) / sound::kClipRate);
  return std::chrono::duration_cast<Duration>(cue) + kPrefixBeyondCue;
}

int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock().wall().time_since_epoch()).count();
}

}  // namespace

void DictationLoop::start(HotkeyAction action) {
  Shared& s = *shared_;
  // Nothing of an earlier dictation may be touched by this one.
  entry_.reset();
  password_at_start_ = false;
  password_check_.reset();
  const Phase phase = *s.phase.lock();
  bool cloud;
  {
    auto settings = s.settings.lock();
    cloud = settings->engine == Engine::Cloud && settings->account.has_value();
  }
  if (!cloud && phase != Phase::Ready) {
    reset_tap();
    missed_holds_ = 0;
    if (phase == Phase::NoModel) show_window(s, "main");
    return;
  }
  logf("ravlen: engine {}", cloud ? "cloud" : "local");
  s.limit_warn.store(false);
  mic_fault_.reset();
  play_cue(s, sound::SoundCue::Start);

  // The microphone opens now; the password check runs beside it, and until
  // its answer the audio stays with the recorder alone.
  password_check_ = services_.probe();
  cloud_engine_ = cloud;

  const SoundSet set = s.settings.lock()->sound_set;
  Status started = recorder_.start(std::nullopt, std::nullopt, muted_prefix(set));
  if (!started) {
    password_check_.reset();
    const Error& e = started.error();
    logf("ravlen: microphone did not open: {}", e.text());
    remove_entry(false);
    play_cue(s, sound::SoundCue::Error);
    std::string note = find_permission_denied_in_chain(e) ? ui_text(s, "mic_denied")
                                                          : strings::fill(ui_text(s, "mic_open_failed"), "error", e.text());
    *s.last_error.lock() = std::move(note);
    s.mic_settings.store(true);
    cancel_jobs();
    reset_tap();
    publish_state(s);
    show_window(s, "main");
    missed_holds_ = 0;
    return;
  }
  started_at_ = clock().now();
  s.set_phase(action == HotkeyAction::StartHandsFree ? Phase::HandsFree : Phase::Recording);
  missed_holds_ = 0;
  take_password_answer(false);
}

void DictationLoop::take_password_answer(bool wait, bool live) {
  if (!password_check_) return;
  std::optional<PasswordAnswer> answer = wait ? password_check_->wait() : password_check_->poll();
  if (!answer) return;
  password_check_.reset();
  // A password field gets neither a live engine nor a history entry: its
  // audio goes nowhere but the recorder's own copy, which is dropped.
  password_at_start_ = *answer == PasswordAnswer::Yes;
  if (password_at_start_) {
    log("ravlen: password field: not kept in the history");
    return;
  }
  Shared& s = *shared_;
  std::optional<Sender<recorder::Block>> chunks;
  if (live) chunks = start_live_engine(cloud_engine_);
  std::optional<history::WavSink> wav;
  std::optional<history::HistoryRecording> rec = history::start_dictation_entry(*shell_history(shared_), unix_ms());
  if (rec) {
    entry_ = std::move(rec->entry);
    wav = std::move(rec->wav);
  } else {
    const auto& folder = s.history.folder();
    logf("ravlen: history folder not writable: {}", folder ? folder->string() : std::string("(none)"));
  }
  // The recorder hands them what it has recorded so far, then each block.
  if (chunks || wav) recorder_.attach(std::move(chunks), std::move(wav));
}

std::optional<Sender<recorder::Block>> DictationLoop::start_live_engine(bool cloud) {
  Shared& s = *shared_;
  if (cloud) {
    auto [tx, rx] = channel<recorder::Block>();
    std::weak_ptr<Shared> weak = shared_;
    auto show = [weak](const std::string& text) {
      if (auto owner = weak.lock()) emit_status(*owner, text);
    };
    cloud::CloudJobParts job = cloud::make_cloud_job(std::move(rx), std::string(cloud::lang_code(s.ui_language())),
                                                     services_.cloud, std::move(show));
    if (cloud_job_) cloud_job_->let_go();
    cloud_job_ = std::move(job.handle);
    services_.start_cloud_job(std::move(job.inputs));
    return std::move(tx);
  }
  RecognizerPtr recognizer = *s.recognizer.read();
  // Without a model after all, the whole recording is recognised at the end.
  if (!recognizer) return std::nullopt;
  auto [tx, rx] = channel<recorder::Block>();
  local_job_ = local::spawn_local_thread(std::move(recognizer), std::move(rx));
  return std::move(tx);
}

void DictationLoop::discard() {
  Shared& s = *shared_;
  password_check_.reset();
  cancel_jobs();
  recorder_.cancel();
  remove_entry(true);
  log("ravlen: chord right after the start: discarded");
  s.partial.lock()->reset();
  rest(s);
}

void DictationLoop::cancel() {
  Shared& s = *shared_;
  // A cancelled dictation keeps its audio in the history, unless the focus
  // is a password field.
  take_password_answer(true, false);
  cancel_jobs();
  recorder_.cancel();
  if (entry_) {
    double d = std::chrono::duration<double>(hotkey::elapsed_since(started_at_, clock().now())).count();
    if (d < kShortestRecording) {
      s.history.remove_entry(entry_->id);
    } else {
      write_entry([&](const history::HistoryStore& h) { h.cancel_recording(*entry_, std::round(d * 10) / 10); });
    }
    entry_.reset();
    emit_history(std::nullopt);
  }
  log("ravlen: cancelled: not recognised, not saved");
  play_cue(s, sound::SoundCue::Error);
  s.partial.lock()->reset();
  rest(s);
}

void DictationLoop::esc_warning() {
  Shared& s = *shared_;
  *s.esc_hint.lock() = clock().now();
  publish_state(s);
}

void DictationLoop::cancel_jobs() {
  if (cloud_job_) cloud_job_->cancel_job();
  cloud_job_.reset();
  if (local_job_) local_job_->cancel_flag()->store(true);
  local_job_.reset();
}

void DictationLoop::let_go_jobs() {
  if (cloud_job_) cloud_job_->let_go();
  cloud_job_.reset();
  local_job_.reset();
}

void DictationLoop::remove_entry(bool tell_page) {
  if (!entry_) return;
  shared_->history.remove_entry(entry_->id);
  entry_.reset();
  if (tell_page) emit_history(std::nullopt);
}

bool find_permission_denied_in_chain(const Error& error) {
  return error.has_kind(platform::kAudioPermissionDenied);
}

}  // namespace ravlen::main
