/*
 * Blocks chosen calls on a condition variable until one lasting release.
 */
#include "fake_audio_stream.h"

namespace ravlen::testing {

void FakeHolds::hold_next(size_t n) {
  std::lock_guard l(mutex_);
  next_ = n;
}

void FakeHolds::hold(bool always) {
  std::unique_lock l(mutex_);
  // Each held call uses up one of next_: after hold_next(2) the third call passes.
  if (released_ || (!always && next_ == 0)) return;
  if (!always) --next_;
  ++held_;
  cv_.notify_all();
  cv_.wait(l, [&] { return released_; });
}

bool FakeHolds::wait_held(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return held_ >= n; });
}

void FakeHolds::release() {
  {
    std::lock_guard l(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace ravlen::testing
