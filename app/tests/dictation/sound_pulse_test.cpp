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

  // Waits (for real, up to 20 s) until the recording from `from` on holds
  // all of `want`'s sound; the two channels from there on, whole or not.
  std::pair<std::vector<float>, std::vector<float>> record_burst(size_t from, const std::vector<float>& want) {
    std::pair<std::vector<float>, std::vector<float>> heard;
    for (int i = 0; i < 400; ++i) {
      heard = monitor_.channels_from(from);
      if (testing::holds_sound_of(heard.first, want)) break;
      std::this_thread::sleep_for(50ms);
    }
    return heard;
  }

  // Compares what was recorded with what was meant to be heard at 48 kHz:
  // the same audible samples and cycles, and the same energy from where the
  // recording's sound starts. A monitor can miss the first milliseconds of a
  // new stream (the sink rewinds to mix it in at once, and what the monitor
  // had already handed out stays as it was), so the recording is aligned with
  // the clip on its sound; a speaker that runs empty for a moment on a loaded
  // machine inserts silence, which changes none of these.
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
    testing::expect_audible_like(left, want);
    // The same energy as the clip from where the recording's sound starts.
    double got_energy = 0, want_energy = 0;
    for (size_t i = got_span->first; i < left.size(); ++i) got_energy += double{left[i]} * left[i];
    for (long j = std::max(0L, static_cast<long>(got_span->first) - lag); j < static_cast<long>(want.size()); ++j) {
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
    const std::vector<float> want = resample_linear(pcm16_to_float(clip_bytes(SoundSet::Pup, cue)), 22'050, kDeviceRate);
    auto [left, right] = record_burst(mark, want);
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
  const std::vector<float> want = resample_linear(tone, 16'000, kDeviceRate);
  auto [left, right] = record_burst(mark, want);
  expect_heard(want, left, right);

  // Played at the device's rate, so 0.6 s long and still at 440 Hz: about
  // 28,000 audible samples at 48 kHz holding 264 cycles (a rate of 16 kHz
  // taken as the device's would give a third of the samples, the same cycles).
  const testing::Audible heard = testing::audible(left);
  EXPECT_NEAR(static_cast<double>(heard.cycles), 0.6 * 440, 0.03 * 440 + 3);
  EXPECT_NEAR(static_cast<double>(heard.samples) / kDeviceRate, 0.6, 0.03 + 0.6 * 0.02);
  for (const auto& line : testing::log_texts()) EXPECT_FALSE(line.starts_with("ravlen: sound unavailable")) << line;
}

}  // namespace
}  // namespace ravlen::sound
