// The finish of a dictation: stop the recorder, refuse password fields and
// silent recordings, wait for the text (cloud job, local thread, or the whole
// recording recognised at the end), paste it, and record the outcome.
#include "dictation/cues.h"
#include "dictation/dictation_loop.h"
#include "dictation/notes.h"
#include "history/history_shell.h"
#include "ravlen/log.h"
#include "ravlen/text.h"
#include "ravlen/utf8.h"
#include "shell/clock_wait.h"
#include "shell/shared.h"
#include "shell/window.h"

namespace ravlen::main {

namespace {

// What recognition and delivery came to.
struct Outcome {
  // The post-processed text; also when it could not be pasted.
  std::optional<std::string> text;
  // An ordinary failure, shown with its causes.
  std::optional<Error> error;
  // The text stayed on the clipboard only: the note to show.
  std::optional<std::string> clipboard_only;
};

Result<std::string> recognise_whole(Shared& shared, std::span<const float> samples) {
  RecognizerPtr recognizer = *shared.recognizer.read();
  if (!recognizer) return Error("model not loaded");
  return local::transcribe_buffer(std::move(recognizer), samples);
}

}  // namespace

void DictationLoop::finish() {
  Shared& s = *shared_;
  // The recording gets its entry and engine (and all its audio) before it stops.
  take_password_answer(true);
  recorder::Recording rec = recorder_.stop();
  const double d = static_cast<double>(rec.samples.size()) / 16'000.0;
  if (!mic_fault_ && rec.mic.kind != recorder::MicStatus::Kind::Ok) mic_fault_ = rec.mic;
  s.limit_warn.store(false);
  // A recorder that never answered the stop still holds the audio file.
  const bool audio_left_with_recorder = entry_ && !rec.wav;
  if (rec.wav) {
    write_entry([&](const history::HistoryStore& h) { h.finish_recording(*entry_, std::move(*rec.wav)); });
    rec.wav->close();  // nothing left to close when the entry took it
  }
  play_cue(s, sound::SoundCue::Stop);

  if (password_at_start_ || services_.probe().wait() == PasswordAnswer::Yes) {
    cancel_jobs();
    remove_entry(true);
    log("ravlen: password field: not pasted, not saved");
    play_cue(s, sound::SoundCue::Error);
    s.partial.lock()->reset();
    *s.last_error.lock() = ui_text(s, "password_field");
    end_dictation();
    return;
  }

  if (d >= kShortestSilence && rec.peak < kSilentPeak) {
    logf("ravlen: microphone gave no signal (peak {:.6f}), not recognised", rec.peak);
    cancel_jobs();
    std::string note = ui_text(s, mic_fault_ ? "mic_stopped_nothing" : "mic_no_signal_win");
    write_entry([&](const history::HistoryStore& h) { h.set_result(*entry_, Error(note)); });
    if (entry_) emit_history(std::nullopt);
    play_cue(s, sound::SoundCue::Error);
    s.partial.lock()->reset();
    *s.last_error.lock() = std::move(note);
    s.mic_settings.store(true);
    end_dictation();
    show_window(s, "main");
    return;
  }

  s.set_phase(Phase::Transcribing);
  std::optional<cloud::CloudJob> cloud = std::exchange(cloud_job_, std::nullopt);
  std::optional<local::LocalJob> local = std::exchange(local_job_, std::nullopt);

  Outcome outcome;
  if (d < kShortestRecording) {
    if (cloud) cloud->cancel_job();
    if (local) local->cancel_flag()->store(true);
  } else {
    s.last_error.lock()->reset();
    Result<std::string> recognised = recognise(cloud, local, rec.samples);
    if (!recognised) {
      outcome.error = recognised.error();
    } else {
      std::string text = text::postprocess(*recognised, {}, true);
      if (!text.empty()) {
        paste::PasteOutcome pasted = paste::paste(paste_, text);
        if (!pasted.ok()) {
          const paste::PasteError& p = pasted.error();
          s.diag->count_error(p.code);
          if (p.code == paste::kCodeElevated)
            outcome.clipboard_only = ui_text(s, "paste_elevated");
          else
            outcome.error = Error(p.msg);
        }
      }
      outcome.text = std::move(text);
    }
  }

  s.partial.lock()->reset();
  if (entry_) {
    if (d < kShortestRecording) {
      if (audio_left_with_recorder)
        keep_audio_left_with_recorder();
      else
        s.history.remove_entry(entry_->id);
    } else {
      const Result<std::string> result = outcome.text ? Result<std::string>(*outcome.text) : *outcome.error;
      write_entry([&](const history::HistoryStore& h) { h.set_result(*entry_, result); });
    }
    emit_history(std::nullopt);
  }

  if (outcome.clipboard_only) {
    logf("ravlen: not pasted ({} chars on the clipboard): {}", utf8::length(*outcome.text), *outcome.clipboard_only);
    play_cue(s, sound::SoundCue::Error);
    set_last_text(*outcome.text);
    *s.last_error.lock() = *outcome.clipboard_only;
    show_window(s, "main");
  } else if (outcome.error) {
    logf("ravlen: dictation failed: {}", outcome.error->text());
    play_cue(s, sound::SoundCue::Error);
    *s.last_error.lock() = outcome.error->text();
  } else if (outcome.text && !outcome.text->empty()) {
    if (!mic_fault_) s.mic_settings.store(false);
    logf("ravlen: pasted {} chars", utf8::length(*outcome.text));
    set_last_text(*outcome.text);
  }

  if (mic_fault_) {
    play_cue(s, sound::SoundCue::Error);
    *s.last_error.lock() = ui_text(s, "mic_stopped");
    s.mic_settings.store(true);
    show_window(s, "main");
  }
  end_dictation();
}

Result<std::string> DictationLoop::recognise(std::optional<cloud::CloudJob>& cloud,
                                             std::optional<local::LocalJob>& local,
                                             std::span<const float> samples) {
  Shared& s = *shared_;
  if (cloud) {
    Received<cloud::CloudOutcome> got = recv_by(cloud->result, clock().now() + kCloudResultWait);
    cloud->let_go();
    cloud::CloudOutcome result = got.ok() ? std::move(*got.value)
                                          : cloud::CloudOutcome(cloud::CloudFailure::network(std::string(cloud::kTimedOut)));
    if (auto* transcript = std::get_if<cloud::CloudTranscript>(&result)) {
      if (transcript->error) {
        s.diag->count_error(cloud::error_key(*transcript->error));
        *s.last_error.lock() = cloud_failure_note(s, *transcript->error);
        services_.cloud.refresh();
      }
      return std::move(transcript->text);
    }
    return cloud_fallback(std::get<cloud::CloudFailure>(result), samples);
  }
  if (local) {
    const Instant released = clock().now();
    Result<std::string> text = local->join();
    logf("ravlen: local text {:.2f} s after the release",
         std::chrono::duration<double>(clock().now() - released).count());
    return text;
  }
  return recognise_whole(s, samples);
}

Result<std::string> DictationLoop::cloud_fallback(const cloud::CloudFailure& f, std::span<const float> samples) {
  Shared& s = *shared_;
  logf("ravlen: cloud failed ({}), falling back to the local engine", f);
  s.diag->count_error(cloud::error_key(f));
  if (f.kind == cloud::CloudFailure::Kind::Server && f.code == "auth") services_.cloud.forget_token();
  const bool refused = cloud::is_refusal(f);
  if (refused) {
    *s.last_error.lock() = cloud_failure_note(s, f);
    services_.cloud.refresh();
    if (f.code == "in_use") return Error(cloud_failure_note(s, f));
  }
  RecognizerPtr recognizer = *s.recognizer.read();
  if (recognizer) return local::transcribe_buffer(std::move(recognizer), samples);
  return Error(refused ? cloud_failure_note(s, f) : ui_text(s, "cloud_offline_no_model"));
}

void DictationLoop::keep_audio_left_with_recorder() {
  const Error note(ui_text(*shared_, "mic_stopped"));
  write_entry([&](const history::HistoryStore& h) {
    const auto& folder = h.folder();
    Result<uint64_t> samples = folder ? history::repair_wav_header(*folder / (entry_->id + ".wav"))
                                      : Result<uint64_t>(Error("no history folder"));
    if (!samples.ok() || *samples == 0) {
      h.remove_entry(entry_->id);
      return;
    }
    entry_->duration_s = static_cast<double>(*samples) / 16'000.0;
    h.set_result(*entry_, note);
  });
  // The recorder may still append to the file: once it lets go, the header
  // and the duration are set again from all it wrote.
  late_entry_ = entry_;
}

void DictationLoop::settle_late_audio() {
  if (!late_entry_) return;
  std::optional<recorder::Recording> rec = recorder_.late_stop();
  if (!rec) return;
  Entry entry = std::move(*std::exchange(late_entry_, std::nullopt));
  if (!rec->wav) return;
  // An entry removed meanwhile (deleted, or nothing was kept) stays so.
  if (history::write_dictation_entry(*shell_history(shared_), entry.id, [&](const history::HistoryStore& h) {
        h.finish_recording(entry, std::move(*rec->wav));
      }))
    emit_history(std::nullopt);
}

void DictationLoop::write_entry(const std::function<void(const history::HistoryStore&)>& write) {
  if (!entry_) return;
  // An entry deleted while its dictation ran stays deleted: the dictation
  // goes on as one without an entry.
  if (!history::write_dictation_entry(*shell_history(shared_), entry_->id, write)) entry_.reset();
}

void DictationLoop::set_last_text(const std::string& text) {
  Shared& s = *shared_;
  // The order every holder of both locks keeps: the id, then the text.
  auto id = s.last_text_id.lock();
  auto last = s.last_text.lock();
  *id = entry_ ? std::optional<std::string>(entry_->id) : std::nullopt;
  *last = text;
}

void DictationLoop::end_dictation() {
  Shared& s = *shared_;
  // Presses made while the text was recognised start nothing afterwards.
  while (events_.try_recv().ok()) {
  }
  reset_tap();
  if (hotkey::HotkeyState* keys = s.hotkey_state()) hotkey::forget_released_keys(*keys);
  entry_.reset();
  password_at_start_ = false;
  password_check_.reset();
  rest(s);
}

}  // namespace ravlen::main
