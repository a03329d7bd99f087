#pragma once
// What a PulseAudio test server's speaker plays, recorded back from the
// sink's monitor (the default source while a test sets it so), and where in
// such a recording there is sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "audio_in_pulse.h"
#include "daemons.h"

namespace ravlen::testing {

inline constexpr uint32_t kDeviceRate = 48'000;
// A sample counts as sound above this level (-40 dBFS).
inline constexpr float kAudible = 0.01f;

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

// Makes the speaker's monitor the daemon's default source, starts recording
// it and waits until it delivers (an idle null sink can take a while).
inline Status start_speaker_monitor(const PulseDaemon& daemon, MonitorRecording& monitor) {
  if (daemon.pactl({"set-default-source", "speaker.monitor"}).value_or(-1) != 0) {
    return Error("cannot make the monitor the default source");
  }
  if (Status st = monitor.start(); !st) return st;
  for (int i = 0; i < 200 && monitor.frames() < kDeviceRate / 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (monitor.frames() < kDeviceRate / 10) return Error("the monitor delivers nothing");
  return {};
}

// The first and one past the last audible sample.
inline std::optional<std::pair<size_t, size_t>> audible_span(std::span<const float> x) {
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

// What a recording holds of a sound, blind to silence inside it: the audible
// samples and the cycles (rising zero crossings between audible samples). A
// speaker that runs empty for a moment on a loaded machine inserts silence and
// adds nothing to either; a second play doubles both; a wrong rate changes the
// samples but not the cycles. Together they give the length and the pitch.
struct Audible {
  size_t samples = 0;
  size_t cycles = 0;
};

inline Audible audible(std::span<const float> x) {
  Audible a;
  std::optional<float> previous;  // the last audible sample
  for (float v : x) {
    if (std::abs(v) <= kAudible) continue;
    ++a.samples;
    if (previous && *previous < 0 && v > 0) ++a.cycles;
    previous = v;
  }
  return a;
}

// Checks a recording against the sound meant to be heard, both at the device
// rate. A monitor can miss the first milliseconds of a new stream (the sink
// rewinds to mix it in at once, and what the monitor had already handed out
// stays), so what the first 30 ms of the sound hold may be missing; nothing
// may be added beyond 1 % of the samples and 3 cycles (a gap can split one).
inline Audible audible_head(std::span<const float> want) {
  const auto span = audible_span(want);
  if (!span) return {};
  return audible(want.first(std::min(want.size(), span->first + kDeviceRate * 30 / 1000)));
}

// Whether a recording holds all of a sound that it will ever hold: as many
// audible samples as `want` less what its first 30 ms hold, then 300 ms of
// silence. A speaker that runs empty for a while on a loaded machine splits a
// sound, so silence after its first part alone is not the end.
inline bool holds_sound_of(std::span<const float> got, std::span<const float> want) {
  const auto span = audible_span(got);
  return span && got.size() >= span->second + kDeviceRate * 3 / 10 &&
         audible(got).samples + audible_head(want).samples >= audible(want).samples;
}

// How late a recording that starts where a sound was asked for is with the
// end of it: the silence before its first audible sample and inside its
// sound. The player drops its stream 120 ms after the sound's computed end,
// by the clock; a speaker that started late or ran empty on a busy machine
// has by then played that much less of the end.
inline size_t frames_late(std::span<const float> got) {
  const auto span = audible_span(got);
  if (!span) return 0;
  const size_t inside = span->second - span->first;
  return span->first + inside - audible(got.subspan(span->first, inside)).samples;
}

// `got` starts where the sound was asked for.
inline void expect_audible_like(std::span<const float> got, std::span<const float> want) {
  ASSERT_TRUE(audible_span(want)) << "the sound to compare with is silent";
  const Audible head = audible_head(want);
  const Audible g = audible(got);
  const Audible w = audible(want);
  ASSERT_GT(g.samples, 0u) << "nothing heard";
  // What a late speaker could not play before the stream was dropped.
  const size_t late = frames_late(got);
  const size_t late_cycles = late * w.cycles / w.samples + 1;
  EXPECT_GE(g.samples + head.samples + late, w.samples) << "audible samples: cut short, or played too fast";
  EXPECT_LE(g.samples, w.samples + w.samples / 100) << "audible samples: played twice, or too slowly";
  EXPECT_GE(g.cycles + head.cycles + late_cycles, w.cycles) << "cycles of the sound";
  EXPECT_LE(g.cycles, w.cycles + 3) << "cycles of the sound";
}

}  // namespace ravlen::testing
