#pragma once
// The report queue: reports waiting as files in the reports folder, named
// "{kind}-{unix secs}-{pid}-{counter}.json", oldest first, pruned after 30 days.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ravlen/diag_report.h"
#include "ravlen/error.h"

namespace ravlen::diag {

namespace fs = std::filesystem;

inline constexpr int64_t kReportMaxAgeSeconds = 2592000;
// Queue files are reports of at most kMaxReportBytes; larger files are not ours.
inline constexpr uint64_t kMaxReportFileBytes = 5 * kMaxReportBytes;

// Taken and increased for every queue file, so that two reports of one second
// and one process get different names.
extern std::atomic<uint64_t> REPORT_FILE_COUNTER;

// A queued report's name: valid UTF-8, "panic-" or "manual-", ".json".
bool is_report_file_name(std::string_view name);
// The second "-"-separated field of the name as a signed decimal number.
std::optional<int64_t> report_file_time(std::string_view name);
// Order of the queue: by time (0 when absent), then by path.
bool compare_report_files(const fs::path& a, const fs::path& b);

// Writes the report to "{kind}-{now}-{pid}-{counter}.json" through a ".tmp"
// sibling and a rename, creating the folder when missing.
Result<fs::path> write_report_file(const fs::path& folder, std::string_view kind, const Report& report, int64_t now);
// The queued files in queue order; an unreadable folder gives none. Entries
// that are not regular files of at most kMaxReportFileBytes are skipped (and
// logged once).
std::vector<fs::path> list_report_files(const fs::path& folder);
// Deletes queued files more than 30 days old; gives how many went.
size_t prune_report_files(const fs::path& folder, int64_t now);
// The report in a queue file, or none when it cannot be read or parsed.
std::optional<Report> load_report_file(const fs::path& path);

}  // namespace ravlen::diag
