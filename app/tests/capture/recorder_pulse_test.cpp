// The recorder against a real PulseAudio server with a virtual microphone:
// speech played into the microphone comes out of the recorder at 16 kHz.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <thread>

#include "audio_in_pulse.h"
#include "daemons.h"
#include "ravlen/audio.h"
#include "ravlen/platform/service.h"
#include "capture/recorder.h"
#include "capture/recorder_test_util.h"

namespace ravlen::recorder {
namespace {

using namespace std::chrono_literals;

// RMS of 10 ms frames.
std::vector<double> envelope(std::span<const float> x) {
  // Steps through the input in whole frames of 160 samples, which is 10 ms at 16 kHz. A tail
  // shorter than a frame is dropped, so 400 samples give two values and fewer than 160 give none.
  std::vector<double> e;
  for (size_t i = 0; i + 160 <= x.size(); i += 160) {
    double s = 0;
    for (size_t k = i; k < i + 160; ++k) s += double{x[k]} * x[k];
    e.push_back(std::sqrt(s / 160));
  }
  return e;
}

// Pearson correlation over the common length of the two inputs, so it ignores gain and offset. A
// constant or empty input has no variance and gives 0 instead of a division by zero.
double correlation(std::span<const double> a, std::span<const double> b) {
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n, mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::vector<double> widen(std::span<const float> x) { return {x.begin(), x.end()}; }

class PulseRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set({{"HOME", (home_ / "").string()}});
    auto d = testing::PulseDaemon::start();
    ASSERT_TRUE(d.ok()) << d.error().text();
    daemon_ = std::move(*d);
  }

  // Speech made with espeak-ng and sox, as the history stores it (16 kHz mono 16-bit).
  std::filesystem::path make_speech() {
    // espeak-ng chooses its own sample rate, so sox converts the result to 16 kHz. Its -D switch
    // turns dithering off, which keeps random noise out of the reference.
    auto raw = files_ / "raw.wav", out = files_ / "en16k.wav";
    auto env = daemon_->env();
    env["HOME"] = home_.path().string();
    auto rc = testing::run_command({"espeak-ng", "-v", "en-us", "-s", "150", "-w", raw.string(),
                                    "The quick brown fox jumps over the lazy dog."},
                                   env);
    EXPECT_TRUE(rc.ok() && *rc == 0);
    rc = testing::run_command({"sox", "-D", raw.string(), "-r", "16000", "-c", "1", "-b", "16", "-e",
                               "signed-integer", out.string(), "rate", "-v"},
                              env);
    EXPECT_TRUE(rc.ok() && *rc == 0);
    return out;
  }

  // Members are destroyed in reverse order: the service registration goes before the audio input
  // it refers to, and the daemon stops before the directories are removed.
  testing::TempDir home_, files_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::PulseDaemon> daemon_;
  platform::os::PulseAudioIn audio_;
  platform::ScopedService<platform::AudioIn> service_{audio_};
};

TEST_F(PulseRecorderTest, SpeechPlayedIntoTheMicrophoneIsRecordedAt16k) {
  auto speech = make_speech();
  auto reference = audio::load_wav_16k(speech, 1 << 24);
  ASSERT_TRUE(reference.ok()) << reference.error().text();
  // 40,000 samples are 2.5 s at 16 kHz. A nearly empty synthesis would make the later alignment
  // meaningless.
  ASSERT_GT(reference->size(), 40'000u);

  Recorder rec = Recorder::spawn();
  auto [tx, rx] = channel<Block>();
  auto sink = history::WavSink::create(files_ / "rec.wav");
  ASSERT_TRUE(sink.ok());
  Status st = rec.start(std::move(tx), std::move(*sink), Duration::zero());
  ASSERT_TRUE(st.ok()) << st.error().text();

  auto env = daemon_->env();
  env["HOME"] = home_.path().string();
  auto played = testing::run_command({"paplay", "--device=mic_in", speech.string()}, env, 30'000ms);
  ASSERT_TRUE(played.ok() && *played == 0);
  EXPECT_EQ(check_mic(rec.mic()), MicStatus::ok());
  EXPECT_TRUE(rec.speech_state().speech);
  std::this_thread::sleep_for(300ms);  // the source's own latency, before the stop
  Recording r = rec.stop();
  ASSERT_EQ(r.mic, MicStatus::ok());
  // The recording starts before paplay and runs on after it, so it has to be longer than the
  // speech. The lag search below relies on that.
  ASSERT_GT(r.samples.size(), reference->size());
  ASSERT_TRUE(r.wav.has_value());
  EXPECT_EQ(r.wav->samples_written(), r.samples.size());
  std::vector<float> streamed;
  while (auto b = rx.recv()) streamed.insert(streamed.end(), b->begin(), b->end());
  EXPECT_EQ(streamed, r.samples);

  // Find where the speech starts in the recording: first by 10 ms envelopes,
  // then to the sample.
  auto ref_env = envelope(*reference), rec_env = envelope(r.samples);
  ASSERT_GT(rec_env.size(), ref_env.size());
  size_t best_frame = 0;
  // Correlations lie between -1 and 1, so starting at -2 lets the first lag win whatever its
  // score.
  double best = -2;
  for (size_t lag = 0; lag + ref_env.size() <= rec_env.size(); ++lag) {
    double c = correlation(ref_env, std::span<const double>(rec_env).subspan(lag, ref_env.size()));
    if (c > best) best = c, best_frame = lag;
  }
  auto ref_wide = widen(*reference);
  size_t best_lag = 0;
  double best_sample = -2;
  // The coarse result is only exact to a frame, so two frames on either side are tried sample by
  // sample. With best_frame 50 the lags run from 7,680 to 8,320. The type is signed because a
  // match near the start can push the lag below zero.
  for (long d = -320; d <= 320; ++d) {
    long lag = static_cast<long>(best_frame * 160) + d;
    // A window reaching outside the recording is skipped, since subspan does no range check.
    if (lag < 0 || static_cast<size_t>(lag) + reference->size() > r.samples.size()) continue;
    auto seg = widen(std::span<const float>(r.samples).subspan(static_cast<size_t>(lag), reference->size()));
    double c = correlation(ref_wide, seg);
    if (c > best_sample) best_sample = c, best_lag = static_cast<size_t>(lag);
  }
  std::span<const float> aligned(r.samples.data() + best_lag, reference->size());
  EXPECT_GE(correlation(ref_env, envelope(aligned)), 0.98);
  EXPECT_GE(best_sample, 0.95);
  // Mean power in decibels. Correlation cannot see a change in volume, so the level is compared
  // separately; 1 dB allows about 12 % in amplitude.
  auto level = [](std::span<const float> x) {
    double s = 0;
    for (float v : x) s += double{v} * v;
    return 10 * std::log10(s / x.size());
  };
  EXPECT_NEAR(level(aligned), level(*reference), 1.0);
}

TEST_F(PulseRecorderTest, AFrozenServerIsReportedAsAStall) {
  Recorder rec = Recorder::spawn();
  ASSERT_TRUE(rec.start(std::nullopt, std::nullopt, Duration::zero()).ok());
  // Audio must have arrived before the freeze, so that the stall seen later is an interruption and
  // not a slow opening.
  ASSERT_TRUE(testing::eventually([&] { return rec.mic().audio_seen.load(); }));
  // SIGSTOP halts the server but leaves its sockets open, so the client sees silence and no
  // disconnect.
  ASSERT_EQ(::kill(daemon_->pid(), SIGSTOP), 0);
  MicStatus seen;
  // Polls for at most about 10 s. The server is resumed before the result is checked, so it does
  // not stay frozen when no stall was seen.
  for (int i = 0; i < 100 && seen.kind != MicStatus::Kind::Stalled; ++i) {
    std::this_thread::sleep_for(100ms);
    seen = check_mic(rec.mic());
  }
  ::kill(daemon_->pid(), SIGCONT);
  EXPECT_EQ(seen, MicStatus::stalled());
  // Once the server runs again, audio flows again.
  ASSERT_TRUE(testing::eventually([&] { return check_mic(rec.mic()) == MicStatus::ok(); }));
  // The stall is not remembered: after recovery the stop reports a healthy microphone.
  EXPECT_EQ(rec.stop().mic, MicStatus::ok());
}

TEST_F(PulseRecorderTest, ALostServerIsAStreamError) {
  Recorder rec = Recorder::spawn();
  ASSERT_TRUE(rec.start(std::nullopt, std::nullopt, Duration::zero()).ok());
  daemon_.reset();  // stopped by its process id
  ASSERT_TRUE(testing::eventually([&] { return check_mic(rec.mic()).kind == MicStatus::Kind::Error; }));
  EXPECT_EQ(check_mic(rec.mic()), MicStatus::error("Connection terminated"));
  rec.cancel();

  // With the server gone a new start fails at once. The short message is for display, while the
  // cause stays available as an error kind.
  Status again = rec.start(std::nullopt, std::nullopt, Duration::zero());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "no microphone found");
  EXPECT_TRUE(again.error().has_kind(platform::error_kind_tag(platform::StreamErrorKind::HostUnavailable)))
      << again.error().text();
}

}  // namespace
}  // namespace ravlen::recorder
