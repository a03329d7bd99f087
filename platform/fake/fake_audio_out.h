#pragma once
// A scripted audio output for unit tests: the test decides what the next
// opening finds (no device, a failing configuration, a build or start that
// fails, a start that hangs) and then pulls buffers from each built stream,
// standing in for the audio layer's playback thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fake_audio_stream.h"
#include "ravlen/platform/audio_out.h"

namespace ravlen::testing {

// The test's side of one built stream. It stays usable after the stream was
// closed; pulling from a closed stream gives nothing.
class FakeOutputStream : public FakeStreamSide<platform::OutputDataCallback> {
 public:
  FakeOutputStream() : FakeStreamSide(/*keep_callbacks=*/false) {}

  platform::OutputConfig config;

  // Runs the data callback for a buffer of `frames` frames of T (the
  // configured format) on the calling thread and returns what it wrote.
  template <typename T>
  std::vector<T> pull(size_t frames) {
    std::vector<T> out(frames * config.channels);
    pull_raw(out.data(), out.size());
    return out;
  }
  // The same for a buffer of `count` samples, which need not be whole frames.
  void pull_raw(void* data, size_t count);
};

class FakeAudioOut final : public platform::AudioOut {
 public:
  // What the next openings find. Set these while no opening runs.
  std::optional<Error> device_error;  // the audio system cannot be reached
  bool no_device = false;
  Result<platform::OutputConfig> config = platform::OutputConfig{48'000, 2, platform::SampleFormat::F32};
  std::optional<Error> build_error;
  std::optional<Error> start_error;
  std::function<void()> on_open;  // runs on the opening thread before anything else

  ~FakeAudioOut() override;

  Result<std::unique_ptr<platform::OutputDevice>> default_output_device() override;

  // The next n starts hang until release_starts().
  void hold_starts(size_t n);
  // Waits (for real, up to `limit`) until n starts hang.
  bool wait_held_starts(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Lets every hanging start go on (and later ones pass).
  void release_starts();

  // Waits (for real, up to `limit`) until the n-th stream (from 0) was built.
  std::shared_ptr<FakeOutputStream> wait_stream(size_t n,
                                                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  size_t streams_built() const;
  size_t openings() const;

 private:
  friend class FakeOutputDevice;
  Result<std::unique_ptr<platform::OutputStream>> build(const platform::OutputConfig& config,
                                                        platform::OutputDataCallback on_data,
                                                        platform::OutputErrorCallback on_error);
  mutable std::mutex mutex_;
  size_t openings_ = 0;
  FakeStreamList<FakeOutputStream> streams_;
  FakeHolds holds_;
};

}  // namespace ravlen::testing
