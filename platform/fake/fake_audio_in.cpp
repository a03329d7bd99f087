#include "fake_audio_in.h"

namespace ravlen::testing {

void FakeInputStream::play_raw(const void* data, size_t count) {
  platform::InputDataCallback cb;
  {
    std::lock_guard l(mutex_);
    cb = on_data_;
  }
  if (cb) cb(data, count);
}

void FakeInputStream::fail(platform::StreamErrorKind kind, std::optional<std::string> message) {
  platform::InputErrorCallback cb;
  {
    std::lock_guard l(mutex_);
    cb = on_error_;
  }
  if (cb) cb(platform::StreamError{kind, std::move(message)});
}

bool FakeInputStream::started() const {
  std::lock_guard l(mutex_);
  return started_;
}

bool FakeInputStream::closed() const {
  std::lock_guard l(mutex_);
  return closed_;
}

bool FakeInputStream::wait_closed(std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return closed_; });
}

// The library's side of a built stream.
class FakeStreamHandle final : public platform::InputStream {
 public:
  FakeStreamHandle(std::shared_ptr<FakeInputStream> s, std::optional<Error> start_error, std::function<void()> on_close)
      : s_(std::move(s)), start_error_(std::move(start_error)), on_close_(std::move(on_close)) {}
  ~FakeStreamHandle() override {
    if (on_close_) on_close_();
    std::lock_guard l(s_->mutex_);
    s_->closed_ = true;
    s_->cv_.notify_all();
  }
  Status start() override {
    if (start_error_) return *start_error_;
    std::lock_guard l(s_->mutex_);
    s_->started_ = true;
    return {};
  }

 private:
  std::shared_ptr<FakeInputStream> s_;
  std::optional<Error> start_error_;
  std::function<void()> on_close_;
};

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
  FakeAudioIn& owner_;
};

Result<std::unique_ptr<platform::InputDevice>> FakeAudioIn::default_input_device() {
  if (device_error) return *device_error;
  if (no_device) return std::unique_ptr<platform::InputDevice>();
  return std::unique_ptr<platform::InputDevice>(std::make_unique<FakeInputDevice>(*this));
}

Result<std::unique_ptr<platform::InputStream>> FakeAudioIn::build(const platform::InputConfig& config,
                                                                  platform::InputDataCallback on_data,
                                                                  platform::InputErrorCallback on_error) {
  {
    std::unique_lock l(mutex_);
    if (hold_build && !released_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
  }
  if (build_error) return *build_error;
  auto s = std::make_shared<FakeInputStream>();
  s->config = config;
  s->on_data_ = std::move(on_data);
  s->on_error_ = std::move(on_error);
  {
    std::lock_guard l(mutex_);
    streams_.push_back(s);
  }
  cv_.notify_all();
  return std::unique_ptr<platform::InputStream>(std::make_unique<FakeStreamHandle>(s, start_error, on_close));
}

std::shared_ptr<FakeInputStream> FakeAudioIn::wait_stream(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  if (!cv_.wait_for(l, limit, [&] { return streams_.size() > n; })) return nullptr;
  return streams_[n];
}

bool FakeAudioIn::wait_held_builds(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return held_ >= n; });
}

void FakeAudioIn::release_builds() {
  {
    std::lock_guard l(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

size_t FakeAudioIn::streams_built() const {
  std::lock_guard l(mutex_);
  return streams_.size();
}

}  // namespace ravlen::testing
