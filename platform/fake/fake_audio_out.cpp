/*
 * Gives the library an output device whose streams the test drives. An opening runs through
 * default_output_device(), then the device's build_output_stream(), which ends in
 * FakeAudioOut::build(). There streams_ keeps the test's side of the stream while the library gets
 * a handle that shares it.
 */
#include "fake_audio_out.h"

namespace ravlen::testing {

void FakeOutputStream::pull_raw(void* data, size_t count) {
  // The callback is empty once the stream was closed, so `data` stays as it was and pull() returns
  // the zeros it started with.
  if (auto cb = data_callback()) cb(data, count);
}

// Refers back to its FakeAudioOut, which must outlive it.
class FakeOutputDevice final : public platform::OutputDevice {
 public:
  explicit FakeOutputDevice(FakeAudioOut& owner) : owner_(owner) {}
  std::string name() const override { return "fake speaker"; }
  Result<platform::OutputConfig> default_output_config() override { return owner_.config; }
  Result<std::unique_ptr<platform::OutputStream>> build_output_stream(const platform::OutputConfig& config,
                                                                      platform::OutputDataCallback on_data,
                                                                      platform::OutputErrorCallback on_error) override {
    return owner_.build(config, std::move(on_data), std::move(on_error));
  }

 private:
  FakeAudioOut& owner_;
};

// A held start waits without a time limit, so it has to be let go here.
FakeAudioOut::~FakeAudioOut() { release_starts(); }

Result<std::unique_ptr<platform::OutputDevice>> FakeAudioOut::default_output_device() {
  {
    // Covers the counter alone, so on_open runs unlocked and may call openings().
    std::lock_guard l(mutex_);
    ++openings_;
  }
  if (on_open) on_open();
  if (device_error) return *device_error;
  // A null device in a successful result means there is none, unlike device_error.
  if (no_device) return std::unique_ptr<platform::OutputDevice>();
  return std::unique_ptr<platform::OutputDevice>(std::make_unique<FakeOutputDevice>(*this));
}

Result<std::unique_ptr<platform::OutputStream>> FakeAudioOut::build(const platform::OutputConfig& config,
                                                                    platform::OutputDataCallback on_data,
                                                                    platform::OutputErrorCallback on_error) {
  // Returns before streams_.add(), so a failed build is not counted in streams_built().
  if (build_error) return *build_error;
  auto side = streams_.add(config, std::move(on_data), std::move(on_error));
  // start_error is copied now and a later change misses this stream; holds are looked up when it
  // starts.
  return std::unique_ptr<platform::OutputStream>(std::make_unique<FakeStreamHandle<platform::OutputStream, FakeOutputStream>>(
      side, FakeStreamHooks{.start_error = start_error, .before_start = [this] { holds_.hold(); }}));
}

void FakeAudioOut::hold_starts(size_t n) { holds_.hold_next(n); }

bool FakeAudioOut::wait_held_starts(size_t n, std::chrono::milliseconds limit) { return holds_.wait_held(n, limit); }

void FakeAudioOut::release_starts() { holds_.release(); }

std::shared_ptr<FakeOutputStream> FakeAudioOut::wait_stream(size_t n, std::chrono::milliseconds limit) {
  return streams_.wait(n, limit);
}

size_t FakeAudioOut::streams_built() const { return streams_.size(); }

size_t FakeAudioOut::openings() const {
  std::lock_guard l(mutex_);
  return openings_;
}

}  // namespace ravlen::testing
