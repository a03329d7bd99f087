#pragma once
// Wall-clock timing for the benchmarks that time whole runs.
#include <chrono>

namespace ravlen::bench {

// Seconds that fn() took.
template <typename Fn>
double seconds(Fn fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ravlen::bench
