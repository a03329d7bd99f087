// Feedback sounds on a real PulseAudio server: what the sound worker plays on
// the default sink ("speaker", 48 kHz stereo) is recorded back from the
// sink's monitor and compared with the clip.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>

#include "audio_in_pulse.h"
#include "audio_out_pulse.h"
#include "daemons.h"
#include "ravlen/applog.h"
#include "ravlen/platform/service.h"
#include "capture/recorder_test_util.h"
#include "dictation/sound.h"

namespace ravlen::sound {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kDeviceRate = 48'000;
// A sample counts as sound above this level (-40 dBFS).
constexpr float kAudible = 0.01f;

// Records the monitor of the speaker through the capture side, as
// interleaved stereo floats.
class MonitorRecording {
 public:
  // The stream closes first: until then its callback writes into samples_.
  ~MonitorRecording() { stream_.reset(); }

  Status start() {
    auto device = in_.default_input_device();
    if (!device) return device.error();
    if (!*device) return Error("no monitor source");
    device_ = std::move(*device);
    auto config = device_->default_input_config();
    if (!config) return config.error();
    if (config->format != platform::SampleFormat::F32 || config->rate != kDeviceRate || config->channels != 2) {
      return Error("the monitor is not 48 kHz stereo float");
    }
    auto stream = device_->build_input_stream(
        *config,
        [this](const void* data, size_t count) {
          const auto* x = static_cast<const float*>(data);
          std::lock_guard l(mutex_);
          samples_.insert(samples_.end(), x, x + count);
        },
        [](const platform::StreamError&) {});
    if (!stream) return stream.error();
    stream_ = std::move(*stream);
    return stream_->start();
  }

  size_t frames() const {
    std::lock_guard l(mutex_);
    return samples_.size() / 2;
  }
  // Left and right channel from frame `from` on.
  std::pair<std::vector<float>, std::vector<float>> channels_from(size_t from) const {
    std::lock_guard l(mutex_);
    std::vector<float> left, right;
    for (size_t i = 2 * from; i + 1 < samples_.size(); i += 2) {
      left.push_back(samples_[i]);
      right.push_back(samples_[i + 1]);
    }
    return {left, right};
  }

 private:
  platform::os::PulseAudioIn in_;
  std::unique_ptr<platform::InputDevice> device_;
  std::unique_ptr<platform::InputStream> stream_;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

// The first and one past the last audible sample.
std::optional<std::pair<size_t, size_t>> audible_span(std::span<const float> x) {
  std::optional<size_t> first;
  size_t last = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) <= kAudible) continue;
    if (!first) first = i;
    last = i + 1;
  }
  if (!first) return std::nullopt;
  return std::pair{*first, last};
}

class PulseSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applog::clear_for_tests();
    env_.set({{"HOME", (home_ / "").string()}});
    auto d = testing::PulseDaemon::start();
    ASSERT_TRUE(d.ok()) << d.error().text();
    daemon_ = std::move(*d);
    ASSERT_EQ(daemon_->pactl({"set-default-source", "speaker.monitor"}).value_or(-1), 0);
    Status st = monitor_.start();
    ASSERT_TRUE(st.ok()) << st.error().text();
    // An idle null sink can take a while before its monitor delivers.
    for (int i = 0; i < 200 && monitor_.frames() < kDeviceRate / 10; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GE(monitor_.frames(), kDeviceRate / 10);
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
