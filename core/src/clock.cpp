/*
 * Supplies the process-wide time source and a hand-driven substitute for it. clock() hands out the
 * installed Clock, or the system one while none is set. On the fake, sleepers block on a condition
 * variable until advance() brings the time to their deadline; one mutex guards both times and the
 * sleeper count.
 */
#include "ravlen/clock.h"

#include <atomic>
#include <thread>

namespace ravlen {
namespace {
SystemClock g_system_clock;
std::atomic<Clock*> g_clock{nullptr};
}  // namespace

int64_t Clock::unix_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
}

void SystemClock::sleep_for(Duration d) { std::this_thread::sleep_for(d); }

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_system_clock;
}

// Stores the pointer without taking ownership, so the clock must outlive its use; null brings back
// the system clock.
void set_clock(Clock* c) { g_clock.store(c, std::memory_order_release); }

FakeClock::FakeClock()
    : now_(Instant{} + std::chrono::hours(1000)),
      wall_(WallTime{} + std::chrono::seconds(1'700'000'000)) {}

Instant FakeClock::now() const {
  std::lock_guard l(mutex_);
  return now_;
}

WallTime FakeClock::wall() const {
  std::lock_guard l(mutex_);
  return wall_;
}

void FakeClock::sleep_for(Duration d) {
  std::unique_lock l(mutex_);
  Instant deadline = now_ + d;
  ++sleepers_;
  // Wakes wait_for_sleepers(), which shares this condition variable with the sleepers.
  cv_.notify_all();
  cv_.wait(l, [&] { return now_ >= deadline; });
  --sleepers_;
}

void FakeClock::advance(Duration d) {
  {
    std::lock_guard l(mutex_);
    now_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  cv_.notify_all();
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard l(mutex_);
  wall_ = t;
}

int FakeClock::sleepers() const {
  std::lock_guard l(mutex_);
  return sleepers_;
}

bool FakeClock::wait_for_sleepers(int n, std::chrono::milliseconds limit) const {
  std::unique_lock l(mutex_);
  return cv_.wait_for(l, limit, [&] { return sleepers_ >= n; });
}

}  // namespace ravlen
