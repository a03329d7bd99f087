// Feedback sounds on a real PulseAudio server: what the sound worker plays on
// the default sink ("speaker", 48 kHz stereo) is recorded back from the
// sink's monitor and compared with the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "audio_out_pulse.h"
#include "daemons.h"
#include "ravlen/applog.h"
#include "ravlen/platform/service.h"
#include "capture/recorder_test_util.h"
#include "dictation/monitor_recording.h"
#include "dictation/sound.h"

namespace ravlen::sound {
namespace {

using namespace std::chrono_literals;

using testing::audible_span;
using testing::kDeviceRate;
using testing::MonitorRecording;

class PulseSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applog::clear_for_tests();
    env_.set({{"HOME", (home_ / "").string()}});
    auto d = testing::PulseDaemon::start();
    ASSERT_TRUE(d.ok()) << d.error().text();
    daemon_ = std::move(*d);
    Status st = testing::start_speaker_monitor(*daemon_, monitor_);
    ASSERT_TRUE(st.ok()) << st.error().text();
    sound_ = spawn_sound_thread();
  }

  void TearDown() override {
    sound_.reset();
    // Players end 120 ms after their clip; wait for them before the server goes.
    EXPECT_TRUE(testing::eventually([] { return testing::threads_named("ravlen-cue") == 0; }));
  }

  // Waits (for real, up to 20 s) until the recording from `from` on holds a
  // sound followed by 300 ms of silence; the two channels from there on.
  std::pair<std::vector<float>, std::vector<float>> record_burst(size_t from) {
    for (int i = 0; i < 400; ++i) {
      auto [left, right] = monitor_.channels_from(from);
      auto span = audible_span(left);
      if (span && left.size() >= span->second + kDeviceRate * 3 / 10) return {left, right};
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "no complete sound was recorded";
    return {};
  }

  // Compares what was recorded with what was meant to be heard at 48 kHz.
  // A monitor can miss the first milliseconds of a new stream: the sink
  // rewinds to mix it in at once, and what the monitor had already handed out
  // stays as it was. So the recording is aligned with the clip on its sound,
  // and its end, its start (within 20 ms) and its energy are checked.
  void expect_heard(const std::vector<float>& want, const std::vector<float>& left, const std::vector<float>& right) {
    auto want_span = audible_span(want);
    auto got_span = audible_span(left);
    ASSERT_TRUE(want_span && got_span);
    const long base = static_cast<long>(got_span->first) - static_cast<long>(want_span->first);
    long lag = base;
    double best = -1;
    for (long l = base - 1'200; l <= base + 240; ++l) {
      double c = 0;
      for (size_t i = want_span->first; i < want_span->second; ++i) {
        const long j = l + static_cast<long>(i);
        if (j >= 0 && j < static_cast<long>(left.size())) c += double{want[i]} * left[static_cast<size_t>(j)];
      }
      if (c > best) best = c, lag = l;
    }
    const long want_first = lag + static_cast<long>(want_span->first);
    const long want_end = lag + static_cast<long>(want_span->second);
    // Heard to its end (a little later when the loaded machine let the
    // stream run empty for a moment), and at most the first 20 ms missing.
    EXPECT_GE(static_cast<long>(got_span->second), want_end - static_cast<long>(kDeviceRate * 5 / 1000))
        << "end of the sound";
    EXPECT_LE(static_cast<long>(got_span->second), want_end + static_cast<long>(kDeviceRate * 20 / 1000))
        << "end of the sound";
    EXPECT_GE(static_cast<long>(got_span->first), want_first - static_cast<long>(kDeviceRate * 5 / 1000));
    EXPECT_LE(static_cast<long>(got_span->first), want_first + static_cast<long>(kDeviceRate * 20 / 1000))
        << "start of the sound";
    // The same energy as the clip over the part that was recorded.
    double got_energy = 0, want_energy = 0;
    for (long i = static_cast<long>(got_span->first); i < want_end && i < static_cast<long>(left.size()); ++i) {
      const long j = i - lag;
      if (j < 0 || j >= static_cast<long>(want.size())) continue;
      got_energy += double{left[static_cast<size_t>(i)]} * left[static_cast<size_t>(i)];
      want_energy += double{want[static_cast<size_t>(j)]} * want[static_cast<size_t>(j)];
    }
    ASSERT_GT(want_energy, 0);
    EXPECT_NEAR(10 * std::log10(got_energy / want_energy), 0.0, 0.5) << "energy in dB against the clip";
    // The mono clip is the same on both channels.
    ASSERT_EQ(left.size(), right.size());
    float diff = 0;
    for (size_t i = 0; i < left.size(); ++i) diff = std::max(diff, std::abs(left[i] - right[i]));
    EXPECT_LT(diff, 1e-4f);
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
  std::unique_ptr<testing::PulseDaemon> daemon_;
  platform::os::PulseAudioOut audio_;
  platform::ScopedService<platform::AudioOut> service_{audio_};
  MonitorRecording monitor_;
  SoundSender sound_;
};

TEST_F(PulseSoundTest, EveryCueOfASetIsHeardWhole) {
  for (SoundCue cue : {SoundCue::Start, SoundCue::Stop, SoundCue::Error}) {
    SCOPED_TRACE(cue_debug_name(cue));
    const size_t mark = monitor_.frames();
    play(sound_, SoundSet::Pup, cue);
    auto [left, right] = record_burst(mark);
    const std::vector<float> want = resample_linear(pcm16_to_float(clip_bytes(SoundSet::Pup, cue)), 22'050, kDeviceRate);
    expect_heard(want, left, right);
  }
  EXPECT_EQ(testing::count_log("ravlen: sound Start (Pup)"), 1u);
  EXPECT_EQ(testing::count_log("ravlen: sound Stop (Pup)"), 1u);
  EXPECT_EQ(testing::count_log("ravlen: sound Error (Pup)"), 1u);
  for (const auto& line : testing::log_texts()) {
    EXPECT_FALSE(line.starts_with("ravlen: sound unavailable") || line.starts_with("ravlen: sound stream error"))
        << line;
  }
}

TEST_F(PulseSoundTest, AHistoryRecordingAt16kPlaysAtTheDeviceRate) {
  // 0.6 s of 440 Hz at 16 kHz, faded in and out over 10 ms.
  std::vector<float> tone(9'600);
  for (size_t i = 0; i < tone.size(); ++i) {
    const double fade = std::min({1.0, i / 160.0, (tone.size() - 1 - i) / 160.0});
    tone[i] = static_cast<float>(0.5 * fade * std::sin(2 * std::numbers::pi * 440 * i / 16'000.0));
  }
  const size_t mark = monitor_.frames();
  ASSERT_TRUE(sound_.send(CueClip{std::make_shared<const std::vector<float>>(tone), 16'000}));
  auto [left, right] = record_burst(mark);
  expect_heard(resample_linear(tone, 16'000, kDeviceRate), left, right);

  // Played at the device's rate, so 0.6 s long and still at 440 Hz.
  auto span = audible_span(left);
  ASSERT_TRUE(span);
  const double heard_s = static_cast<double>(span->second - span->first) / kDeviceRate;
  EXPECT_GE(heard_s, 0.6 - 0.025);  // the monitor may miss the first milliseconds
  EXPECT_LE(heard_s, 0.6 + 0.005);
  size_t rising = 0;
  for (size_t i = span->first + 1; i < span->second; ++i) rising += left[i - 1] < 0 && left[i] >= 0;
  EXPECT_NEAR(rising / heard_s, 440.0, 10.0);  // over the span actually heard
  for (const auto& line : testing::log_texts()) EXPECT_FALSE(line.starts_with("ravlen: sound unavailable")) << line;
}

}  // namespace
}  // namespace ravlen::sound
