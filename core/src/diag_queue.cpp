/*
 * Keeps reports as JSON files in one folder, with kind and time in the file name, so listing,
 * sorting and pruning need not parse any contents. Pruning works on the listed files alone, so
 * whatever the listing passes over is never deleted by it. Loading gives nothing for a file that
 * cannot be read or parsed and leaves its fate to the caller.
 */
#include "ravlen/diag_queue.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "ravlen/files.h"
#include "ravlen/utf8.h"

namespace ravlen::diag {

std::atomic<uint64_t> REPORT_FILE_COUNTER{0};

bool is_report_file_name(std::string_view name) {
  if (!utf8::valid(name)) return false;
  if (!name.starts_with("panic-") && !name.starts_with("manual-")) return false;
  return name.ends_with(".json");
}

// Reads the digits between the first hyphen and the next: "panic-1700000000-12-0.json" gives
// 1700000000. A field that is empty, has other characters or does not fit in 64 bits gives no
// time.
std::optional<int64_t> report_file_time(std::string_view name) {
  size_t first = name.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(first + 1);
  std::string_view field = rest.substr(0, rest.find('-'));
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value still reads.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), magnitude);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (!negative && magnitude > kMax) return std::nullopt;
  if (negative && magnitude > kMax + 1) return std::nullopt;
  if (negative) return magnitude == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// A name without a readable time sorts as time 0. Equal times fall back to the path, which
// compares as text, so a counter of 10 comes before 9.
bool compare_report_files(const fs::path& a, const fs::path& b) {
  int64_t ta = report_file_time(a.filename().native()).value_or(0);
  int64_t tb = report_file_time(b.filename().native()).value_or(0);
  if (ta != tb) return ta < tb;
  return a < b;
}

Result<fs::path> write_report_file(const fs::path& folder, std::string_view kind, const Report& report, int64_t now) {
  if (Status st = files::create_dirs(folder); !st) return st.error();
  // Separates reports of one kind written by this process within the same second; the atomic step
  // gives each thread its own value.
  uint64_t counter = REPORT_FILE_COUNTER.fetch_add(1);
  std::string stem = fmt::format("{}-{}-{}-{}", kind, now, static_cast<long>(::getpid()), counter);
  fs::path path = folder / (stem + ".json");
  // This ending fails is_report_file_name, so a file still under its temporary name is not listed.
  fs::path tmp = folder / (stem + ".tmp");
  if (Status st = files::write_atomic(path, report.to_json(), files::kPrivateFile, tmp); !st) return st.error();
  return path;
}

std::vector<fs::path> list_report_files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (!is_report_file_name(p.filename().native())) continue;
    // A pipe, a device, a folder or an oversized file under a queue name is
    // left alone: never read, sent, pruned or deleted.
    auto fd = files::open_regular(p, kMaxReportFileBytes);
    if (!fd) {
      if (fd.error().has_kind(files::kRefusedKind)) files::log_skipped_once("diag", p, fd.error());
      continue;
    }
    ::close(*fd);
    out.push_back(p);
  }
  std::sort(out.begin(), out.end(), compare_report_files);
  return out;
}

size_t prune_report_files(const fs::path& folder, int64_t now) {
  size_t removed = 0;
  for (const auto& p : list_report_files(folder)) {
    auto t = report_file_time(p.filename().native());
    // Without a time the age is unknown, so the file stays.
    if (!t) continue;
    // Compare without overflow: now - t > max age.
    bool too_old = *t < 0 ? now > *t + kReportMaxAgeSeconds : now - *t > kReportMaxAgeSeconds;
    if (!too_old) continue;
    std::error_code ec;
    // remove() returns false for a file that is already gone, so only deletions made here are
    // counted.
    if (fs::remove(p, ec)) ++removed;
  }
  return removed;
}

std::optional<Report> load_report_file(const fs::path& path) {
  auto text = files::read_file(path, kMaxReportFileBytes);
  if (!text) return std::nullopt;
  auto report = Report::from_json(*text);
  if (!report) return std::nullopt;
  return std::move(*report);
}

}  // namespace ravlen::diag
