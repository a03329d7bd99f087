#pragma once
// What the fake audio input and output share: the test's side of a built
// stream, the library's handle on it, the list of built streams and the calls
// a test holds back until it lets them go.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/platform/audio_in.h"

namespace ravlen::testing {

// The test's side of one built stream, with the callbacks the library gave.
// It stays usable after the stream was closed.
template <typename DataCallback>
class FakeStreamSide {
 public:
  // Runs the error callback.
  void fail(platform::StreamErrorKind kind, std::optional<std::string> message = std::nullopt) {
    platform::InputErrorCallback cb;
    {
      std::lock_guard l(mutex_);
      cb = on_error_;
    }
    if (cb) cb(platform::StreamError{kind, std::move(message)});
  }

  bool started() const {
    std::lock_guard l(mutex_);
    return started_;
  }
  bool closed() const {
    std::lock_guard l(mutex_);
    return closed_;
  }
  // Waits (for real, up to `limit`) until the stream was closed.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, limit, [&] { return closed_; });
  }

 protected:
  // `keep_callbacks`: whether the callbacks still run once the stream was closed.
  explicit FakeStreamSide(bool keep_callbacks) : keep_callbacks_(keep_callbacks) {}

  DataCallback data_callback() const {
    std::lock_guard l(mutex_);
    return on_data_;
  }

 private:
  template <typename, typename>
  friend class FakeStreamHandle;
  template <typename>
  friend class FakeStreamList;

  void attach(DataCallback on_data, platform::InputErrorCallback on_error) {
    std::lock_guard l(mutex_);
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
  }
  void mark_started() {
    std::lock_guard l(mutex_);
    started_ = true;
  }
  void mark_closed() {
    std::lock_guard l(mutex_);
    closed_ = true;
    if (!keep_callbacks_) {
      on_data_ = nullptr;
      on_error_ = nullptr;
    }
    cv_.notify_all();
  }

  const bool keep_callbacks_;
  DataCallback on_data_;
  platform::InputErrorCallback on_error_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool started_ = false;
  bool closed_ = false;
};

// What a fake opening does around a built stream's start and close.
struct FakeStreamHooks {
  std::optional<Error> start_error;
  std::function<void()> before_start;  // on the starting thread, first
  std::function<void()> on_close;      // while the stream is being closed
};

// The library's side of a built stream: `Stream` is the platform's stream
// interface, `Side` the test's side of it.
template <typename Stream, typename Side>
class FakeStreamHandle final : public Stream {
 public:
  FakeStreamHandle(std::shared_ptr<Side> side, FakeStreamHooks hooks)
      : side_(std::move(side)), hooks_(std::move(hooks)) {}
  ~FakeStreamHandle() override {
    if (hooks_.on_close) hooks_.on_close();
    side_->mark_closed();
  }
  Status start() override {
    if (hooks_.before_start) hooks_.before_start();
    if (hooks_.start_error) return *hooks_.start_error;
    side_->mark_started();
    return {};
  }

 private:
  std::shared_ptr<Side> side_;
  FakeStreamHooks hooks_;
};

// The streams a fake device built, in order.
template <typename Side>
class FakeStreamList {
 public:
  template <typename Config, typename DataCallback>
  std::shared_ptr<Side> add(const Config& config, DataCallback on_data, platform::InputErrorCallback on_error) {
    auto side = std::make_shared<Side>();
    side->config = config;
    side->attach(std::move(on_data), std::move(on_error));
    {
      std::lock_guard l(mutex_);
      streams_.push_back(side);
    }
    cv_.notify_all();
    return side;
  }
  // Waits (for real, up to `limit`) until the n-th stream (from 0) was built.
  std::shared_ptr<Side> wait(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock l(mutex_);
    if (!cv_.wait_for(l, limit, [&] { return streams_.size() > n; })) return nullptr;
    return streams_[n];
  }
  size_t size() const {
    std::lock_guard l(mutex_);
    return streams_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Side>> streams_;
};

// Calls a test holds back: each waits in hold() until release(); once
// released, none waits any more.
class FakeHolds {
 public:
  // The next n calls of hold() wait.
  void hold_next(size_t n);
  // Waits until release() when `always`, or when hold_next() asked for it.
  void hold(bool always = false);
  // Waits (for real, up to `limit`) until n calls are held.
  bool wait_held(size_t n, std::chrono::milliseconds limit);
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t next_ = 0;
  size_t held_ = 0;
  bool released_ = false;
};

}  // namespace ravlen::testing
