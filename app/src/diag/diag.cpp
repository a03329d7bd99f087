/*
 * Keeps error counters in memory, mirrors them to errors.json and sends them out in reports.
 * Counting and saving run under the state lock, while reports are built from snapshots, so that
 * lock is not held during an upload. Once an automatic count report is settled, the flush takes
 * the sent numbers off the live counters; manual and problem reports only read them.
 */
#include "diag/diag.h"

#include "ravlen/diag_queue.h"
#include "ravlen/log.h"
#include "ravlen/platform/folders.h"
#include "ravlen/utf8.h"

namespace ravlen {
namespace {

std::string utf8_or_empty(const std::string& name) { return utf8::valid(name) ? name : std::string(); }

}  // namespace

Diag::Diag(diag::ReportContext ctx, std::optional<fs::path> dir) : context(std::move(ctx)), reports_dir(std::move(dir)) {
  if (reports_dir) state.lock()->counts = diag::load_error_counts(*reports_dir / "errors.json");
}

// The caller holds the state lock. last_save moves even when the write fails, so after a failure
// counting tries again only once 30 s have passed, not at each error.
void Diag::save_locked(DiagState& s) {
  bool written = reports_dir && diag::save_error_counts(s.counts, *reports_dir / "errors.json").ok();
  s.last_save = clock().now();
  // A failed write keeps the counters marked unsaved, so the next save tries again.
  if (written) s.dirty = false;
}

void Diag::count_error(std::string_view key) {
  logf("ravlen: error counted {}", key);
  auto s = state.lock();
  s->counts.record(key);
  s->dirty = true;
  Instant now = clock().now();
  // Testing the order first keeps the subtraction from giving a negative interval; a count that is
  // not written here stays dirty for a later save.
  if (!s->last_save || (now >= *s->last_save && now - *s->last_save >= kCountSaveInterval)) save_locked(*s);
}

void Diag::save_if_dirty() {
  auto s = state.lock();
  if (s->dirty) save_locked(*s);
}

diag::ErrorCounts Diag::snapshot_counts() { return state.lock()->counts; }

void Diag::flush(std::string_view base, bool automatic) {
  int64_t now = diag::unix_now();
  if (reports_dir) {
    for (const auto& [path, outcome] : diag::send_pending_reports(*reports_dir, base, now, automatic)) {
      std::string name = path.filename().native();
      logf("ravlen: report {} -> {}", utf8_or_empty(name), outcome.debug());
    }
  }
  if (automatic) {
    diag::ErrorCounts sent = snapshot_counts();
    // The upload works on its own copy, so sent still holds exactly what was snapshotted when it
    // is subtracted below.
    diag::ErrorCounts copy = sent;
    auto outcome = diag::send_error_report(copy, base, context, now);
    if (outcome) logf("ravlen: error report -> {}", outcome->debug());
    if (outcome && outcome->settled()) {
      auto s = state.lock();
      for (const auto& [key, n] : sent.counts) {
        auto it = s->counts.counts.find(key);
        // Errors counted during the upload survive: with 5 sent and 7 now live, 2 remain. The
        // comparison keeps the result from going below zero.
        if (it != s->counts.counts.end()) it->second = it->second > n ? it->second - n : 0;
      }
      std::erase_if(s->counts.counts, [](const auto& kv) { return kv.second == 0; });
      s->counts.last_sent = now;
      s->dirty = true;
    }
  }
  // Runs without automatic sending too, so counts held back by the 30 s rule or by a failed write
  // get another chance to reach the disk.
  save_if_dirty();
}

DiagNote Diag::send_manual_report(std::string_view base) {
  diag::ErrorCounts counts = snapshot_counts();
  int64_t now = diag::unix_now();
  // Without a reports folder nothing is attached and nothing can be queued
  // (an empty folder path is refused by every queue operation).
  diag::ManualOutcome outcome =
      diag::send_manual_report(reports_dir.value_or(fs::path()), base, context, counts, now);
  logf("ravlen: manual report {}", outcome.debug());
  switch (outcome.kind) {
    case diag::ManualOutcome::Kind::Sent: return {"sent", outcome.id};
    case diag::ManualOutcome::Kind::Queued: return {"queued", std::nullopt};
    case diag::ManualOutcome::Kind::Failed: break;
  }
  return {"failed", std::nullopt};
}

ProblemNote Diag::send_problem_report(std::string_view base, std::string_view email, std::string_view text,
                                      const std::vector<std::string>& log_lines) {
  diag::ErrorCounts counts = snapshot_counts();
  int64_t now = diag::unix_now();
  diag::Report report = diag::build_problem_report(context, text, email, log_lines, counts, now);
  diag::UploadOutcome outcome = diag::upload_report(base, report);
  logf("ravlen: problem report -> {}", outcome.debug());
  // Any outcome but Sent becomes "failed"; there is no queued state as for the manual report.
  if (outcome.kind == diag::UploadOutcome::Kind::Sent) return {std::string(email), outcome.id, "sent"};
  return {std::string(email), std::nullopt, "failed"};
}

namespace diag {
std::optional<fs::path> resolve_reports_folder() {
  auto* folders = platform::try_service<platform::Folders>();
  if (!folders) return std::nullopt;
  auto state = folders->state_dir();
  if (!state) return std::nullopt;
  return *state / "reports";
}
}  // namespace diag

}  // namespace ravlen
