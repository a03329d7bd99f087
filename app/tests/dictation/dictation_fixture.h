#pragma once
// The dictation loop with doubles around it: a recorder thread played by the
// test over the recorder's request queue, a paste worker that answers as
// told, cloud jobs that answer as told, an injected password probe and
// account, a fake clock, the shell double and a history folder of its own.
// The test drives the loop's passes on its own thread.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder_test_util.h"
#include "dictation/dictation_loop.h"
#include "recognition/scripted_recognizer.h"
#include "fake_key_state.h"
#include "shell/shell_fixture.h"
#include "shell/ui_strings.h"

namespace ravlen::testing {

using namespace std::chrono_literals;
using main::DictationEvent;
using main::DictationLoop;

// The recorder thread as the test tells it to behave. At the stop it writes
// the recording into the history file and the live engine's queue, as the
// recorder's pumps would have.
class FakeRecorder {
 public:
  struct Script {
    std::optional<Error> start_error;
    Duration start_delay{};  // fake time that passes before the start is answered
    std::vector<float> samples = tone(1.0);
    std::optional<float> peak;  // the samples' own peak when none
    recorder::MicStatus mic;
    bool answer_stop = true;
  };

  explicit FakeRecorder(FakeClock& clock) : clock_(clock) {
    auto [tx, rx] = channel<recorder::RecorderCommand>();
    handle_.emplace(std::move(tx), mic, speech);
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { serve(rx); });
  }
  ~FakeRecorder() {
    handle_.reset();
    thread_.join();
  }
  recorder::Recorder take_handle() { return std::move(*std::exchange(handle_, std::nullopt)); }
  // A recorder that did not answer its stop in time comes back: it appends
  // these samples to the WAV file it still holds, then answers the stop.
  void resume_stop(std::vector<float> more) {
    std::lock_guard l(resume_mutex_);
    resume_ = std::move(more);
  }
  // One block to the live engine now, as a pump while recording.
  void pump(std::vector<float> block) {
    std::lock_guard l(consumer_mutex_);
    if (consumer_) consumer_->send(std::move(block));
  }

  Script script;
  std::shared_ptr<recorder::MicShared> mic = std::make_shared<recorder::MicShared>();
  std::shared_ptr<recorder::SharedSpeech> speech = std::make_shared<recorder::SharedSpeech>("speech");
  std::atomic<int> starts{0}, stops{0}, cancels{0}, attaches{0};
  std::atomic<int> answered_stops{0};
  std::atomic<bool> live_engine{false};  // the recording has a chunk queue
  Duration last_mute{};

 private:
  void serve(Receiver<recorder::RecorderCommand>& rx) {
    std::optional<history::WavSink> wav;
    std::vector<recorder::StopRequest> unanswered;
    for (;;) {
      // While a stop hangs unanswered, time goes on for the one who waits.
      Received<recorder::RecorderCommand> got = rx.recv_timeout(2ms);
      if (got.status == RecvStatus::Disconnected) {
        set_consumer(std::nullopt);
        break;
      }
      if (got.status == RecvStatus::Timeout) {
        if (unanswered.empty()) continue;
        std::optional<std::vector<float>> more;
        {
          std::lock_guard l(resume_mutex_);
          more = std::exchange(resume_, std::nullopt);
        }
        if (!more) {
          clock_.advance(1s);
          continue;
        }
        if (wav) wav->append_samples(*more);
        for (recorder::StopRequest& late : unanswered) {
          late.reply.send(recorder::Recording{std::move(wav), *more, script.mic, 0});
          wav.reset();
        }
        unanswered.clear();
        ++answered_stops;
        continue;
      }
      recorder::RecorderCommand& cmd = *got.value;
      if (auto* start = std::get_if<recorder::StartRequest>(&cmd)) {
        ++starts;
        live_engine = start->consumer.has_value();
        last_mute = start->mute;
        if (script.start_delay > Duration::zero()) clock_.advance(script.start_delay);
        if (script.start_error) {
          start->reply.send(*script.start_error);
          continue;
        }
        set_consumer(std::move(start->consumer));
        wav = std::move(start->wav);
        start->reply.send(ok_status());
      } else if (auto* attach = std::get_if<recorder::AttachRequest>(&cmd)) {
        ++attaches;
        live_engine = attach->consumer.has_value();
        set_consumer(std::move(attach->consumer));
        wav = std::move(attach->wav);
      } else if (auto* stop = std::get_if<recorder::StopRequest>(&cmd)) {
        ++stops;
        if (wav) wav->append_samples(script.samples);
        for (size_t at = 0; at < script.samples.size(); at += 1600)
          pump(std::vector<float>(script.samples.begin() + at,
                                  script.samples.begin() + std::min(at + 1600, script.samples.size())));
        set_consumer(std::nullopt);
        if (!script.answer_stop) {
          unanswered.push_back(std::move(*stop));
          continue;
        }
        float peak = 0;
        for (float x : script.samples) peak = std::max(peak, std::abs(x));
        recorder::Recording r{std::move(wav), script.samples, script.mic, script.peak.value_or(peak)};
        wav.reset();
        stop->reply.send(std::move(r));
        ++answered_stops;
      } else {
        ++cancels;
        set_consumer(std::nullopt);
        wav.reset();
      }
    }
  }

  void set_consumer(std::optional<Sender<recorder::Block>> consumer) {
    std::lock_guard l(consumer_mutex_);
    consumer_ = std::move(consumer);
  }

  FakeClock& clock_;
  std::mutex resume_mutex_;
  std::optional<std::vector<float>> resume_;
  std::mutex consumer_mutex_;
  std::optional<Sender<recorder::Block>> consumer_;
  std::optional<recorder::Recorder> handle_;
  std::thread thread_;
};

// The paste worker: records what it was given and answers as told.
class FakePasteWorker {
 public:
  FakePasteWorker() {
    auto [tx, rx] = channel<paste::PasteRequest>();
    sender = std::move(tx);
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
      while (auto req = rx.recv()) {
        if (auto* job = std::get_if<paste::PasteJob>(&*req)) {
          std::lock_guard l(mutex);
          texts.push_back(job->text);
          job->reply.send(outcome ? paste::PasteOutcome(*outcome) : paste::PasteOutcome());
        } else if (auto* sync = std::get_if<paste::SyncJob>(&*req)) {
          sync->reply.send(paste::Unit{});
        } else {
          ++dummy_taps;
        }
      }
    });
  }
  ~FakePasteWorker() {
    sender.reset();
    thread_.join();
  }
  std::vector<std::string> pasted() {
    std::lock_guard l(mutex);
    return texts;
  }

  paste::PasteSender sender;
  std::optional<paste::PasteError> outcome;
  std::atomic<int> dummy_taps{0};

 private:
  std::mutex mutex;
  std::vector<std::string> texts;
  std::thread thread_;
};

// Cloud jobs that read their chunks and then answer as told.
class FakeCloudJobs {
 public:
  ~FakeCloudJobs() {
    for (auto& t : threads_) t.join();
  }
  std::function<void(cloud::CloudJobInputs)> starter() {
    return [this](cloud::CloudJobInputs in) {
      std::lock_guard l(mutex_);
      ++started;
      if (early) *in.early->lock() = *early;
      last_early = in.early;
      partial = in.on_partial;
      auto held = std::make_shared<cloud::CloudJobInputs>(std::move(in));
      std::optional<cloud::CloudOutcome> answer = outcome;
      threads_.emplace_back([this, held, answer] {
        while (held->chunks.recv()) ++chunks;
        if (answer) {
          held->result.send(*answer);
        } else {
          std::lock_guard l(mutex_);
          silent_.push_back(std::move(held->result));  // never answers, never goes away
        }
      });
    };
  }

  std::optional<cloud::CloudFailure> early;
  std::optional<cloud::CloudOutcome> outcome = cloud::CloudOutcome(cloud::CloudTranscript{"cloud text", {}, 1.0});
  std::atomic<int> started{0};
  std::atomic<int> chunks{0};
  cloud_client::PartialCallback partial;  // the last job's
  std::shared_ptr<cloud::CloudEarlyError> last_early;  // the last job's, to fail it later

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<Sender<cloud::CloudOutcome>> silent_;
};

// Moves the fake clock on in 1 s steps while it lives (for waits measured
// in tens of seconds), and only while `when` holds: a pusher meant for the
// cloud wait must not run out the shorter stop wait before the recorder
// double, slow under a sanitizer, has answered.
class ClockPusher {
 public:
  explicit ClockPusher(FakeClock& clock, std::function<bool()> when = {}) : thread_([this, &clock, when] {
    while (!stop_) {
      if (!when || when()) clock.advance(1s);
      std::this_thread::sleep_for(2ms);
    }
  }) {}
  ~ClockPusher() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DictationFixture : public ::testing::Test {
 protected:
  DictationFixture() {
    applog::clear_for_tests();
    FakeShell::FakeWindow main_window;
    shell.set_window("main", main_window);
  }
  ~DictationFixture() override {
    loop.reset();
    EXPECT_TRUE(eventually([] { return threads_named("ravlen-local") == 0; }));
  }

  // The state and the loop; settings as given.
  // `cloud_url`: real cloud jobs on this service instead of the doubles.
  void make(Settings settings = {}, std::optional<std::string> cloud_url = std::nullopt) {
    loop.reset();
    recorder = std::make_unique<FakeRecorder>(clock);
    shared = std::make_shared<Shared>(std::move(settings), nullptr, sound::SoundSender{},
                                      history::HistoryStore(platform.dir / "Recordings"));
    main::DictationServices services;
    services.cloud.url = "ws://127.0.0.1:9/v1/stream";
    services.cloud.token = [] { return account::ApiResult<std::string>(std::string("tok")); };
    services.cloud.forget_token = [this] { ++forgotten; };
    services.cloud.refresh = [this] { ++refreshed; };
    services.probe = [this] {
      std::lock_guard l(probe_mutex);
      if (hold_probe_answers) {
        auto [tx, rx] = oneshot<main::PasswordAnswer>();
        held_answers.push_back(std::move(tx));
        return main::PendingPasswordAnswer(std::move(rx), clock.now() + 1500ms);
      }
      if (probe_answers.empty()) return main::PendingPasswordAnswer(main::PasswordAnswer::No);
      main::PasswordAnswer a = probe_answers.front();
      probe_answers.pop_front();
      return main::PendingPasswordAnswer(a);
    };
    services.start_cloud_job = cloud_jobs.starter();
    if (cloud_url) {
      services.cloud.url = *cloud_url;
      services.start_cloud_job = cloud::spawn_cloud_job;
    }
    auto [tx, rx] = channel<DictationEvent>();
    events = std::move(tx);
    loop.emplace(std::move(rx), shared, recorder->take_handle(), paste.sender, std::move(services));
  }
  // A local engine that is ready with this text.
  void load_model(std::string text = "hello world", bool crash = false) {
    *shared->recognizer.write() = std::make_shared<ScriptedRecognizer>(std::move(text), crash);
    *shared->phase.lock() = Phase::Ready;
  }
  // The local engine with a key that records at once.
  static Settings local_settings() {
    Settings s;
    s.engine = Engine::Local;
    s.hotkey = "Ctrl+KeyQ";
    return s;
  }
  static Settings cloud_settings() {
    Settings s = local_settings();
    s.engine = Engine::Cloud;
    s.account = AccountSettings{"user@example.com", "refresh", std::nullopt};
    return s;
  }

  // Key events and timer passes at fake times (ms since the test began).
  void at(long ms) {
    Instant when = t0 + std::chrono::milliseconds(ms);
    if (clock.now() < when) clock.advance(when - clock.now());
  }
  void key(long ms, hotkey::HotkeyEvent e) {
    at(ms);
    loop->handle(DictationEvent{e, clock.now()});
  }
  void press(long ms) { key(ms, hotkey::HotkeyEvent::Pressed); }
  void release(long ms) { key(ms, hotkey::HotkeyEvent::Released); }
  void tick(long ms) {
    at(ms);
    loop->tick();
  }
  // A dictation held from `from` for `held` ms.
  void hold(long from, long held) {
    press(from);
    release(from + held);
  }

  Phase phase() { return *shared->phase.lock(); }
  std::optional<std::string> last_error() { return *shared->last_error.lock(); }
  std::optional<std::string> last_text() { return *shared->last_text.lock(); }
  std::string en(std::string_view key) { return strings::t(UiLang::En, key); }
  int window_raised() { return shell.window("main")->raised; }
  uint64_t counted(const std::string& bucket) {
    auto counts = shared->diag->snapshot_counts().counts;
    auto it = counts.find(bucket);
    return it == counts.end() ? 0 : it->second;
  }
  std::vector<Entry> entries() { return shared->history.list_entries(); }
  // The tap-and-hold actions the loop carried out, in order.
  static std::vector<std::string> actions() {
    static const std::vector<std::string> names = {"StartRecording", "StartHandsFree", "DiscardRecording",
                                                   "HandsFree",      "FinishRecording", "CancelRecording",
                                                   "EscWarning"};
    std::vector<std::string> out;
    for (const std::string& line : log_texts())
      for (const std::string& n : names)
        if (line == "ravlen: " + n) out.push_back(n);
    return out;
  }
  static size_t cues(std::string_view cue) { return count_log(fmt::format("ravlen: sound {} (Pup)", cue)); }

  FakePlatform platform;
  FakeShell shell;
  platform::ScopedService<platform::Shell> shell_slot{shell};
  ScopedFakeKeyState key_state;
  FakeClock clock;
  ScopedClock scoped_clock{clock};
  const Instant t0 = clock.now();
  FakeCloudJobs cloud_jobs;
  FakePasteWorker paste;
  std::unique_ptr<FakeRecorder> recorder;
  std::mutex probe_mutex;
  std::deque<main::PasswordAnswer> probe_answers;
  // Instead: each question waits until the test answers it.
  bool hold_probe_answers = false;
  std::vector<OneshotSender<main::PasswordAnswer>> held_answers;
  std::atomic<int> forgotten{0}, refreshed{0};
  std::shared_ptr<Shared> shared;
  Sender<DictationEvent> events;
  std::optional<DictationLoop> loop;
};

}  // namespace ravlen::testing
