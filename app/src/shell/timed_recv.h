#pragma once
// Waiting on a channel for a bounded time measured on the program's Clock, so
// that tests move the limit with a FakeClock. The wait is cut into short real
// slices; an answer ends it at once.
#include "ravlen/channel.h"
#include "ravlen/clock.h"

namespace ravlen {

template <typename T>
Received<T> recv_within(Receiver<T>& rx, Duration limit, Clock& c = clock()) {
  const Instant deadline = c.now() + limit;
  constexpr Duration kSlice = std::chrono::milliseconds(20);
  for (;;) {
    auto got = rx.recv_timeout(kSlice);
    if (got.status != RecvStatus::Timeout) return got;
    if (c.now() >= deadline) return got;
  }
}

}  // namespace ravlen
