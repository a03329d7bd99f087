#pragma once
// Time. Every timer of the program reads a Clock, so that tests drive time with
// a FakeClock instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ravlen {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using namespace std::chrono_literals;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for every timer.
  virtual Instant now() const = 0;
  // Wall-clock time, for records (Unix seconds) and log stamps.
  virtual WallTime wall() const = 0;
  // Blocks the calling thread for d of this clock's time.
  virtual void sleep_for(Duration d) = 0;

  int64_t unix_seconds() const;
};

// The real clocks of the system.
class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
  void sleep_for(Duration d) override;
};

// The process-wide clock: the system clock unless a test installed another.
Clock& clock();
// Installs c as the process-wide clock (nullptr restores the system clock).
void set_clock(Clock* c);

// A clock that moves only when told. sleep_for() blocks until advance() has
// moved the time past the sleeper's deadline.
class FakeClock final : public Clock {
 public:
  FakeClock();
  Instant now() const override;
  WallTime wall() const override;
  void sleep_for(Duration d) override;

  void advance(Duration d);
  void set_wall(WallTime t);
  // Threads currently inside sleep_for.
  int sleepers() const;
  // Waits (for real, up to `limit`) until at least n threads sleep.
  bool wait_for_sleepers(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  Instant now_;
  WallTime wall_;
  int sleepers_ = 0;
};

// Sets the process-wide clock for the lifetime of this object.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { set_clock(&c); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace ravlen
