#pragma once
// A test clock whose sleep_for returns at once after moving the time on by
// the requested amount, and records every pause. Single worker threads that
// pause in fixed steps run through them without the test driving each one.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ravlen/clock.h"

namespace ravlen::testing {

class StepClock final : public Clock {
 public:
  Instant now() const override {
    std::lock_guard l(mutex_);
    return now_;
  }
  WallTime wall() const override { return WallTime{} + std::chrono::seconds(1'700'000'000); }
  void sleep_for(Duration d) override {
    std::function<void(Duration)> hook;
    {
      std::lock_guard l(mutex_);
      now_ += d;
      sleeps_.push_back(d);
      hook = on_sleep_;
    }
    if (hook) hook(d);
  }
  void advance(Duration d) {
    std::lock_guard l(mutex_);
    now_ += d;
  }
  // The pauses since the last call, in milliseconds.
  std::vector<long> take_sleeps() {
    std::lock_guard l(mutex_);
    std::vector<long> out;
    for (Duration d : sleeps_) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    sleeps_.clear();
    return out;
  }
  // Runs after each pause, on the sleeping thread.
  void on_sleep(std::function<void(Duration)> hook) {
    std::lock_guard l(mutex_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  Instant now_ = Instant{} + std::chrono::hours(1000);
  std::vector<Duration> sleeps_;
  std::function<void(Duration)> on_sleep_;
};

// Runs a call that waits on the clock on its own thread and moves the fake
// time on in 100 ms steps until it returns; the fake time when it returned.
template <typename F>
Instant run_while_advancing(FakeClock& fake, F call) {
  std::atomic<bool> done{false};
  Instant returned_at{};
  std::thread caller([&] {
    call();
    returned_at = fake.now();
    done = true;
  });
  while (!done) {
    fake.advance(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  caller.join();
  return returned_at;
}

}  // namespace ravlen::testing
