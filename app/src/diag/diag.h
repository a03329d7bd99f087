#pragma once
// The diagnostics state held once by the application (Shared.diag): the live
// error counters with their save rule, the notes and flags of the manual and
// problem reports, and the flush that sends the queue and the error counts.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/diag_notes.h"
#include "ravlen/clock.h"
#include "ravlen/diag_report.h"
#include "ravlen/diag_upload.h"
#include "ravlen/fatal.h"
#include "ravlen/json.h"

namespace ravlen {

namespace fs = std::filesystem;

struct DiagState {
  std::optional<Instant> last_save;  // monotonic time of the last write attempt
  diag::ErrorCounts counts;
  bool dirty = false;  // the live counters differ from the file
};

// Seconds between two writes of "errors.json" caused by counting.
inline constexpr auto kCountSaveInterval = std::chrono::seconds(30);

class Diag {
 public:
  // Loads the counters from "errors.json" in the reports folder. Without a
  // reports folder nothing is kept on disk.
  Diag(diag::ReportContext context, std::optional<fs::path> reports_dir);

  const diag::ReportContext context;
  const std::optional<fs::path> reports_dir;

  Guarded<DiagState> state{"diag state"};
  Guarded<std::optional<DiagNote>> diag_note{"diag note"};
  Guarded<std::optional<ProblemNote>> problem_note{"problem note"};
  std::atomic<bool> diag_sending{false};
  std::atomic<bool> problem_open{false};
  std::atomic<bool> problem_sending{false};

  // Counts one failure under its bucket; writes at once for the first count,
  // then at most every 30 s. Never fails towards the caller.
  void count_error(std::string_view key);
  // Writes "errors.json" when the counters changed since the last write.
  void save_if_dirty();
  diag::ErrorCounts snapshot_counts();

  // The periodic pass: the queued reports, then (automatic sending on) the
  // error-count report, then the counters are saved.
  void flush(std::string_view base, bool automatic);
  DiagNote send_manual_report(std::string_view base);
  ProblemNote send_problem_report(std::string_view base, std::string_view email, std::string_view text,
                                  const std::vector<std::string>& log_lines);

 private:
  void save_locked(DiagState& s);
};

namespace diag {
// <state folder>/reports; none without a state folder (never the shared
// temporary folder). Creates nothing.
std::optional<fs::path> resolve_reports_folder();
}  // namespace diag

}  // namespace ravlen
