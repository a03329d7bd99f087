#pragma once
// A scripted audio input for unit tests: the test decides what the next
// opening finds (no device, a failing configuration, a build that fails or
// hangs, a start that fails) and then plays frames, stalls (plays nothing) and
// raises stream errors on each built stream from its own thread, which stands
// in for the audio layer's capture thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fake_audio_stream.h"
#include "ravlen/platform/audio_in.h"

namespace ravlen::testing {

// The test's side of one built stream. It stays usable after the stream was
// closed, so that a test can play the late callbacks of a closing stream.
class FakeInputStream : public FakeStreamSide<platform::InputDataCallback> {
 public:
  FakeInputStream() : FakeStreamSide(/*keep_callbacks=*/true) {}

  platform::InputConfig config;

  // Runs the data callback with these interleaved samples, on the calling thread.
  template <typename T>
  void play(const std::vector<T>& samples) {
    play_raw(samples.data(), samples.size());
  }
  void play_raw(const void* data, size_t count);
};

class FakeAudioIn final : public platform::AudioIn {
 public:
  // What the next openings find. Set these before the opening starts.
  std::optional<Error> device_error;  // the audio system cannot be reached
  bool no_device = false;
  Result<platform::InputConfig> config = platform::InputConfig{16'000, 1, platform::SampleFormat::I16};
  std::optional<Error> build_error;
  std::optional<Error> start_error;
  bool hold_build = false;               // builds wait until release_builds()
  std::function<void()> on_close;        // runs while a stream is being closed

  Result<std::unique_ptr<platform::InputDevice>> default_input_device() override;

  // Waits (for real, up to `limit`) until the n-th stream (from 0) was built.
  std::shared_ptr<FakeInputStream> wait_stream(size_t n,
                                               std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Waits until n builds are held by hold_build.
  bool wait_held_builds(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  void release_builds();
  size_t streams_built() const;

 private:
  friend class FakeInputDevice;
  Result<std::unique_ptr<platform::InputStream>> build(const platform::InputConfig& config,
                                                       platform::InputDataCallback on_data,
                                                       platform::InputErrorCallback on_error);
  FakeStreamList<FakeInputStream> streams_;
  FakeHolds holds_;
};

}  // namespace ravlen::testing
