/*
 * Gives a test control over each step from finding the microphone to building a stream. A
 * FakeInputDevice only refers back to its FakeAudioIn, so the configuration and failures are read
 * when the code under test asks for them. A successful build adds a test-side stream to streams_
 * and returns a handle on that same stream, which is how played samples reach the callback.
 */
#include "fake_audio_in.h"

namespace ravlen::testing {

void FakeInputStream::play_raw(const void* data, size_t count) {
  // count is the number of samples over all channels, not bytes or frames. Without a callback the
  // samples are dropped.
  if (auto cb = data_callback()) cb(data, count);
}

class FakeInputDevice final : public platform::InputDevice {
 public:
  explicit FakeInputDevice(FakeAudioIn& owner) : owner_(owner) {}
  std::string name() const override { return "fake microphone"; }
  Result<platform::InputConfig> default_input_config() override { return owner_.config; }
  Result<std::unique_ptr<platform::InputStream>> build_input_stream(const platform::InputConfig& config,
                                                                    platform::InputDataCallback on_data,
                                                                    platform::InputErrorCallback on_error) override {
    return owner_.build(config, std::move(on_data), std::move(on_error));
  }

 private:
  // The FakeAudioIn must outlive the devices it hands out.
  FakeAudioIn& owner_;
};

Result<std::unique_ptr<platform::InputDevice>> FakeAudioIn::default_input_device() {
  if (device_error) return *device_error;
  // A missing device is a successful result with a null pointer, distinct from an error;
  // device_error wins if both are set.
  if (no_device) return std::unique_ptr<platform::InputDevice>();
  return std::unique_ptr<platform::InputDevice>(std::make_unique<FakeInputDevice>(*this));
}

Result<std::unique_ptr<platform::InputStream>> FakeAudioIn::build(const platform::InputConfig& config,
                                                                  platform::InputDataCallback on_data,
                                                                  platform::InputErrorCallback on_error) {
  // Holding comes before the error check, so a build that is going to fail can be held too.
  holds_.hold(hold_build);
  if (build_error) return *build_error;
  auto side = streams_.add(config, std::move(on_data), std::move(on_error));
  return std::unique_ptr<platform::InputStream>(std::make_unique<FakeStreamHandle<platform::InputStream, FakeInputStream>>(
      side, FakeStreamHooks{.start_error = start_error, .on_close = on_close}));
}

std::shared_ptr<FakeInputStream> FakeAudioIn::wait_stream(size_t n, std::chrono::milliseconds limit) {
  return streams_.wait(n, limit);
}

bool FakeAudioIn::wait_held_builds(size_t n, std::chrono::milliseconds limit) { return holds_.wait_held(n, limit); }

void FakeAudioIn::release_builds() { holds_.release(); }

size_t FakeAudioIn::streams_built() const { return streams_.size(); }

}  // namespace ravlen::testing
