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
};

// The console report, keeping each benchmark's wall time per iteration.
class TimingReporter : public benchmark::ConsoleReporter {
 public:
  TimingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const RatioPair& p : pairs) {
    auto ours = reporter.seconds.find(p.ours);
    auto reference = reporter.seconds.find(p.reference);
    if (ours == reporter.seconds.end() || reference == reporter.seconds.end()) continue;
    print_ratio(p.what, ours->second, p.reference_name, reference->second);
  }
  return 0;
}

}  // namespace ravlen::bench
