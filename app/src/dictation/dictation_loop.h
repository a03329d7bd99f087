#pragma once
// The dictation loop: the body of `ravlen-dictation`. It takes the dictation
// key's events in the order the hotkey callback saw them, feeds them to the
// tap-and-hold rules with the instant each was received, runs its timers at
// least every 100 ms, and drives the recorder, the recognition and the paste
// worker from the press to the pasted text.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/recorder.h"
#include "dictation/focus_probe.h"
#include "dictation/hotkey/tap_hold.h"
#include "dictation/paste.h"
#include "history/history.h"
#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "recognition/cloud_account.h"
#include "recognition/cloud_job.h"
#include "recognition/local.h"

namespace ravlen {
class Shared;
enum class Phase : uint8_t;
}  // namespace ravlen

namespace ravlen::main {

// One event of the dictation key with the instant the hotkey callback got it.
struct DictationEvent {
  hotkey::HotkeyEvent event;
  Instant received;
};

inline constexpr Duration kTickInterval = std::chrono::milliseconds(100);
inline constexpr Duration kRecordingLimit = std::chrono::seconds(600);
inline constexpr Duration kLimitWarning = std::chrono::seconds(540);
inline constexpr Duration kEscHintLife = std::chrono::seconds(2);
inline constexpr Duration kCloudResultWait = std::chrono::seconds(25);
inline constexpr uint64_t kHandsFreeSilenceSamples = 30 * 16'000;
inline constexpr uint8_t kMissedHoldsLimit = 3;
// Seconds: shorter recordings are dropped, longer silent ones get a note.
inline constexpr double kShortestRecording = 0.25;
inline constexpr double kShortestSilence = 0.5;
inline constexpr float kSilentPeak = 0.0001f;

// What the loop uses beyond `Shared`, the recorder and the paste worker.
struct DictationServices {
  cloud::CloudAccount cloud;
  // Asks whether the focused control is a password field; the answer comes
  // later.
  std::function<PendingPasswordAnswer()> probe;
  // Starts a cloud job (the program: a detached "ravlen-cloud-job").
  std::function<void(cloud::CloudJobInputs)> start_cloud_job;
};

// The program's services over this state: the token cache, the built-in
// stream address, the accessibility probe.
DictationServices program_services(const std::shared_ptr<Shared>& shared);

class DictationLoop {
 public:
  DictationLoop(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared, recorder::Recorder recorder,
                paste::PasteSender paste, DictationServices services);
  DictationLoop(const DictationLoop&) = delete;
  DictationLoop& operator=(const DictationLoop&) = delete;
  // Lets go of the jobs; a recording in progress is not finished.
  ~DictationLoop();

  // Runs passes until every sender of the event queue is gone.
  void run();
  // One pass: waits for an event (at most the wait below), then handles it,
  // or runs the timers when none came. The timers also run after an event
  // once their time has come: a held key repeats faster than they are due.
  // False once the queue has closed.
  bool pass();
  // How long the next pass may wait: until the timers are due (at most
  // 100 ms), less while a lone modifier is pending, until its deadline.
  Duration wait_time() const;

  // An event as a pass handles it: the timers first when it came after the
  // pending deadline, then the event.
  void handle(const DictationEvent& event);
  // The timer rules.
  void tick();

  const hotkey::TapHoldState& tap() const { return tap_; }
  bool has_cloud_job() const { return cloud_job_.has_value(); }
  bool has_local_job() const { return local_job_.has_value(); }
  const std::optional<Entry>& entry() const { return entry_; }

 private:
  void feed(const DictationEvent& event);
  void dispatch(hotkey::HotkeyAction action);
  bool abort_on_refusal();
  // Resets the tap-and-hold rules, but a key still held stays down for them.
  void reset_tap();

  // dictation_start.cpp
  void start(hotkey::HotkeyAction action);
  std::optional<Sender<recorder::Block>> start_live_engine(bool cloud);
  // Takes the answer of the password check asked at the start when it has
  // come (or waits for it), and gives the recording its entry and, with
  // `live`, its engine, unless a password field has the focus.
  void take_password_answer(bool wait, bool live = true);
  void discard();
  void cancel();
  void esc_warning();
  void cancel_jobs();
  void let_go_jobs();
  void remove_entry(bool tell_page);

  // dictation_finish.cpp
  void finish();
  Result<std::string> recognise(std::optional<cloud::CloudJob>& cloud, std::optional<local::LocalJob>& local,
                                std::span<const float> samples);
  Result<std::string> cloud_fallback(const cloud::CloudFailure& failure, std::span<const float> samples);
  void keep_audio_left_with_recorder();
  void settle_late_audio();
  void write_entry(const std::function<void(const history::HistoryStore&)>& write);
  void set_last_text(const std::string& text);
  void end_dictation();

  Receiver<DictationEvent> events_;
  std::shared_ptr<Shared> shared_;
  recorder::Recorder recorder_;
  paste::PasteSender paste_;
  DictationServices services_;

  hotkey::TapHoldState tap_;
  uint8_t missed_holds_ = 0;
  Instant started_at_;
  // When the timers are due next.
  Instant next_tick_;
  std::optional<cloud::CloudJob> cloud_job_;
  std::optional<local::LocalJob> local_job_;
  // The history entry of the dictation; its audio file is the recorder's
  // until the stop hands it back.
  std::optional<Entry> entry_;
  // The entry of an earlier dictation whose audio file the recorder still
  // held when its stop went unanswered.
  std::optional<Entry> late_entry_;
  bool password_at_start_ = false;
  // The password check of the start while its answer has not been taken;
  // the engine chosen then waits for it.
  std::optional<PendingPasswordAnswer> password_check_;
  bool cloud_engine_ = false;
  std::optional<recorder::MicStatus> mic_fault_;
};

// Runs the loop with the program's services until the queue closes.
void run_dictation_loop(Receiver<DictationEvent> events, std::shared_ptr<Shared> shared, recorder::Recorder recorder,
                        paste::PasteSender paste);

// The phase to rest in when no dictation runs ("ready" with a loaded model).
Phase resting_phase(Shared& shared);
// Ends a dictation's phase: sets the resting phase and publishes it.
void rest(Shared& shared);

// Whether the failure or one of its causes is the audio input's "permission
// denied".
bool find_permission_denied_in_chain(const Error& error);

}  // namespace ravlen::main
