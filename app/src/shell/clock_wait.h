#pragma once
// Timed waits on a channel that follow the process clock, so that a test's
// FakeClock decides when a wait runs out.
#include "ravlen/channel.h"
#include "ravlen/clock.h"

namespace ravlen {

// Waits for the next value until the process clock reaches `deadline`.
template <typename T>
Received<T> recv_by(Receiver<T>& rx, Instant deadline) {
  if (dynamic_cast<SystemClock*>(&clock()) != nullptr) return rx.recv_until(deadline);
  // Another clock moves on its own terms: look at it between short real waits.
  // The clock is fetched anew each time, since a test may put it away while a
  // worker still waits.
  for (;;) {
    Received<T> r = rx.recv_timeout(std::chrono::milliseconds(1));
    if (r.status != RecvStatus::Timeout) return r;
    if (clock().now() >= deadline) return rx.try_recv();
  }
}

}  // namespace ravlen
