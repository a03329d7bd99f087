#pragma once
// Diagnostic reports: the error counters kept in "errors.json", the report
// record sent to the diagnostics service, its four kinds, the size bounds every
// report passes through and the text-cutting helpers.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlen/diag_ids.h"
#include "ravlen/error.h"
#include "ravlen/json.h"

namespace ravlen::diag {

namespace fs = std::filesystem;

// Counts by bucket key; std::string compares bytes as unsigned, so the map
// iterates in ascending byte order.
using CountMap = std::map<std::string, uint64_t>;

// The eleven keys counted under their own name; every other key is "other".
inline constexpr std::string_view kKnownErrorKeys[] = {
    "cloud:auth",     "cloud:bad_request", "cloud:busy",      "cloud:network", "cloud:server",
    "cloud:timeout",  "cloud:too_long",    "model:download",  "model:load",    "paste:clipboard",
    "paste:input"};
inline constexpr std::string_view kOtherBucket = "other";

// The bucket a key is counted under (exact, case-sensitive comparison).
std::string_view error_bucket(std::string_view key);

struct ErrorCounts {
  CountMap counts;
  int64_t last_sent = 0;  // Unix seconds of the last report the service took; 0 = never

  void record(std::string_view key);
  bool operator==(const ErrorCounts&) const = default;
};

// {"counts":{...},"last_sent":N}, compact.
std::string error_counts_json(const ErrorCounts& counts);
// Reads "errors.json": anything unreadable or invalid gives the empty record.
ErrorCounts load_error_counts(const fs::path& path);
// Writes the file through the sibling "errors.tmp" and a rename. The result
// only tells the caller whether the file now holds these counts.
Status save_error_counts(const ErrorCounts& counts, const fs::path& path);

// Fixed fields of every report of one run.
struct ReportContext {
  std::optional<uintptr_t> module_base;
  std::string platform;
  std::string app_version;
  std::string os;
  std::string arch;
  std::string install_id;
  std::optional<std::string> build;

  // Reads the program's load address and the system release; an empty build
  // id is kept as none.
  static ReportContext create(std::string app_version, std::optional<std::string> build, std::string install_id);
};

inline constexpr std::string_view kKindPanic = "panic";
inline constexpr std::string_view kKindManual = "manual";
inline constexpr std::string_view kKindUserReport = "user_report";
inline constexpr std::string_view kKindError = "error";

struct Report {
  uint32_t v = 0;
  std::string platform;
  std::string app_version;
  std::optional<std::string> build;
  std::string os;
  std::string arch;
  std::string install_id;
  std::string kind;
  std::string occurred_at;
  std::string signature;
  std::string stack;
  CountMap error_counts;
  std::vector<Report> attachments;
  std::string description;
  std::string contact_email;
  std::vector<std::string> log_tail;

  json::Json to_json_value() const;
  // The compact JSON text sent to the service and kept in queue files.
  std::string to_json() const;
  // Reads a report back: missing keys take their empty values, unknown keys
  // are ignored; a wrong type or a repeated key makes it unreadable.
  static Result<Report> from_json(std::string_view text);

  bool operator==(const Report&) const = default;
};

// Size bounds.
inline constexpr size_t kMaxReportBytes = 204800;
inline constexpr size_t kStackFitBytes = 204736;
inline constexpr size_t kAttachmentStackBytes = 16384;
inline constexpr size_t kMaxAttachments = 5;
inline constexpr size_t kSignatureChars = 200;
inline constexpr size_t kShortSignatureChars = 40;
inline constexpr size_t kPanicMessageChars = 160;
inline constexpr size_t kThreadNameChars = 64;
inline constexpr size_t kDescriptionChars = 4000;
inline constexpr size_t kLogTailLines = 300;
inline constexpr size_t kLogTailBytes = 49152;

Report new_report(const ReportContext& context, std::string_view kind, int64_t now);

Report build_panic_report(const ReportContext& context, std::string_view message, std::string_view location,
                          std::string_view thread_name, std::string_view backtrace, int64_t now);
Report build_manual_report(const ReportContext& context, const ErrorCounts& counts, std::vector<Report> attachments,
                           int64_t now);
Report build_problem_report(const ReportContext& context, std::string_view text, std::string_view email,
                            const std::vector<std::string>& log_lines, const ErrorCounts& counts, int64_t now);
Report build_error_report(const ReportContext& context, const ErrorCounts& counts, int64_t now);

// Brings a report within kMaxReportBytes of JSON.
Report finish_report(Report report);

// At most n characters; a longer text keeps n - 1 and gets "…".
std::string truncate_chars(std::string_view text, size_t n);
// At most n bytes, cut at a line break and marked "\n[truncated]".
std::string truncate_stack(std::string_view text, size_t n);
// Hides quoted spans (they may hold paths or user text) and e-mail-like words,
// and cuts to 160 characters.
std::string scrub_panic_message(std::string_view message);

}  // namespace ravlen::diag
