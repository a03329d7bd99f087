#include "fake_audio_out.h"

namespace ravlen::testing {

void FakeOutputStream::pull_raw(void* data, size_t count) {
  platform::OutputDataCallback cb;
  {
    std::lock_guard l(mutex_);
    if (closed_) return;
    cb = on_data_;
  }
  if (cb) cb(data, count);
}

void FakeOutputStream::fail(platform::StreamErrorKind kind, std::optional<std::string> message) {
  platform::OutputErrorCallback cb;
  {
    std::lock_guard l(mutex_);
    cb = on_error_;
  }
  if (cb) cb(platform::StreamError{kind, std::move(message)});
}

bool FakeOutputStream::started() const {
  std::lock_guard l(mutex_);
  return started_;
}

bool FakeOutputStream::closed() const {
  std::lock_guard l(mutex_);
  return closed_;
}

bool FakeOutputStream::wait_closed(std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return closed_; });
}

// The library's side of a built stream.
class FakeOutputHandle final : public platform::OutputStream {
 public:
  FakeOutputHandle(FakeAudioOut& owner, std::shared_ptr<FakeOutputStream> s, std::optional<Error> start_error)
      : owner_(owner), s_(std::move(s)), start_error_(std::move(start_error)) {}
  ~FakeOutputHandle() override {
    std::lock_guard l(s_->mutex_);
    s_->closed_ = true;
    s_->on_data_ = nullptr;
    s_->on_error_ = nullptr;
    s_->cv_.notify_all();
  }
  Status start() override {
    owner_.hold_if_asked();
    if (start_error_) return *start_error_;
    std::lock_guard l(s_->mutex_);
    s_->started_ = true;
    return {};
  }

 private:
  FakeAudioOut& owner_;
  std::shared_ptr<FakeOutputStream> s_;
  std::optional<Error> start_error_;
};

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

FakeAudioOut::~FakeAudioOut() { release_starts(); }

Result<std::unique_ptr<platform::OutputDevice>> FakeAudioOut::default_output_device() {
  {
    std::lock_guard l(mutex_);
    ++openings_;
  }
  if (on_open) on_open();
  if (device_error) return *device_error;
  if (no_device) return std::unique_ptr<platform::OutputDevice>();
  return std::unique_ptr<platform::OutputDevice>(std::make_unique<FakeOutputDevice>(*this));
}

Result<std::unique_ptr<platform::OutputStream>> FakeAudioOut::build(const platform::OutputConfig& config,
                                                                    platform::OutputDataCallback on_data,
                                                                    platform::OutputErrorCallback on_error) {
  if (build_error) return *build_error;
  auto s = std::make_shared<FakeOutputStream>();
  s->config = config;
  s->on_data_ = std::move(on_data);
  s->on_error_ = std::move(on_error);
  {
    std::lock_guard l(mutex_);
    streams_.push_back(s);
  }
  cv_.notify_all();
  return std::unique_ptr<platform::OutputStream>(std::make_unique<FakeOutputHandle>(*this, s, start_error));
}

void FakeAudioOut::hold_if_asked() {
  std::unique_lock l(mutex_);
  if (holds_left_ == 0 || released_) return;
  --holds_left_;
  ++held_;
  cv_.notify_all();
  cv_.wait(l, [&] { return released_; });
}

void FakeAudioOut::hold_starts(size_t n) {
  std::lock_guard l(mutex_);
  holds_left_ = n;
}

bool FakeAudioOut::wait_held_starts(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return held_ >= n; });
}

void FakeAudioOut::release_starts() {
  {
    std::lock_guard l(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<FakeOutputStream> FakeAudioOut::wait_stream(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  if (!cv_.wait_for(l, limit, [&] { return streams_.size() > n; })) return nullptr;
  return streams_[n];
}

size_t FakeAudioOut::streams_built() const {
  std::lock_guard l(mutex_);
  return streams_.size();
}

size_t FakeAudioOut::openings() const {
  std::lock_guard l(mutex_);
  return openings_;
}

}  // namespace ravlen::testing
