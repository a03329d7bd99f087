#pragma once
// The line a benchmark prints for each comparison of ours with a reference
// (another program, or the plain way of doing the same work); scripts/bench
// gathers these lines from every benchmark:
//   ratio <what>: ours <time> / <reference> <time> = <our time / theirs>
// Below 1 ours takes less time than the reference.
#include <cstdio>
#include <string>
#include <string_view>

namespace ravlen::bench {

// A duration in seconds in the unit that suits it ("4.85 s", "31.3 ms", "72.1 us").
inline std::string format_seconds(double s) {
  char out[32];
  if (s >= 1) {
    std::snprintf(out, sizeof out, "%.2f s", s);
  } else if (s >= 1e-3) {
    std::snprintf(out, sizeof out, "%.1f ms", s * 1e3);
  } else {
    std::snprintf(out, sizeof out, "%.1f us", s * 1e6);
  }
  return out;
}

inline void print_ratio(std::string_view what, double ours_s, std::string_view reference, double reference_s) {
  std::printf("ratio %.*s: ours %s / %.*s %s = %.2f\n", static_cast<int>(what.size()), what.data(),
              format_seconds(ours_s).c_str(), static_cast<int>(reference.size()), reference.data(),
              format_seconds(reference_s).c_str(), reference_s > 0 ? ours_s / reference_s : 0.0);
  std::fflush(stdout);
}

}  // namespace ravlen::bench
