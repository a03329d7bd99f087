#pragma once
// A main for Google Benchmark executables that compare two of their
// benchmarks: runs what the command line selects, then prints a ratio line
// (ratio.h) for each pair of which both ran.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "ratio.h"

namespace ravlen::bench {

struct RatioPair {
  std::string what;            // the comparison's name in the ratio line
  std::string ours;            // our benchmark's full name ("BM_LocalSessionDecode")
  std::string reference_name;  // the reference as the ratio line names it
  std::string reference;       // the reference benchmark's full name
  // When set: the user counter of this name (a time in seconds, such as CPU
  // time per second of audio) is compared instead of the wall time.
  std::string counter = {};
};

// The console report, keeping each benchmark's wall time per iteration and
// its user counters.
class TimingReporter : public benchmark::ConsoleReporter {
 public:
  TimingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      for (const auto& [name, counter] : run.counters) counters[run.benchmark_name()][name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The measure a ratio line compares: the named counter, or the wall time.
  const double* find(const std::string& benchmark, const std::string& counter) const {
    if (counter.empty()) {
      auto it = seconds.find(benchmark);
      return it == seconds.end() ? nullptr : &it->second;
    }
    auto run = counters.find(benchmark);
    if (run == counters.end()) return nullptr;
    auto it = run->second.find(counter);
    return it == run->second.end() ? nullptr : &it->second;
  }
  std::map<std::string, double> seconds;
  std::map<std::string, std::map<std::string, double>> counters;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const RatioPair& p : pairs) {
    const double* ours = reporter.find(p.ours, p.counter);
    const double* reference = reporter.find(p.reference, p.counter);
    if (ours == nullptr || reference == nullptr) continue;
    print_ratio(p.what, *ours, p.reference_name, *reference);
  }
  return 0;
}

}  // namespace ravlen::bench
