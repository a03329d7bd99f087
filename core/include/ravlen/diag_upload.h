#pragma once
// Sending reports to the diagnostics service: one upload (POST {base}/api/diag
// over HTTPS, peer and host verified), the batch of queued files, the
// error-count report and the manual report with its attachments.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ravlen/diag_queue.h"
#include "ravlen/diag_report.h"

namespace ravlen::diag {

namespace fs = std::filesystem;

struct UploadOutcome {
  enum class Kind { Sent, Rejected, Missing, Retry };
  Kind kind = Kind::Retry;
  std::string id;       // Sent
  uint16_t status = 0;  // Rejected, Missing
  std::string reason;   // Retry

  static UploadOutcome sent(std::string id) { return {Kind::Sent, std::move(id), 0, {}}; }
  static UploadOutcome rejected(uint16_t status) { return {Kind::Rejected, {}, status, {}}; }
  static UploadOutcome missing(uint16_t status) { return {Kind::Missing, {}, status, {}}; }
  static UploadOutcome retry(std::string reason) { return {Kind::Retry, {}, 0, std::move(reason)}; }

  // The service took the report or refused it for good: it leaves the queue.
  bool settled() const { return kind == Kind::Sent || kind == Kind::Rejected; }
  // Log form: Sent("qz-..."), Rejected(400), Missing(404), Retry("http 503").
  std::string debug() const;
  bool operator==(const UploadOutcome&) const = default;
};

struct ManualOutcome {
  enum class Kind { Sent, Queued, Failed };
  Kind kind = Kind::Failed;
  std::string id;  // Sent

  // Log form: Sent("qz-..."), Queued, Failed.
  std::string debug() const;
  bool operator==(const ManualOutcome&) const = default;
};

// "qz-" and 8 ASCII letters or digits.
bool is_report_id(std::string_view text);

// Where reports go. The site base is tried first and the regional API host
// after it only when the site gave no HTTP answer at all.
struct UploadConfig {
  std::string site_base;
  std::string regional_base;
  // Tests only: a CA file trusted in place of the system's store.
  std::optional<fs::path> test_ca_file;
};
UploadConfig upload_config();
// The site base that the workers pass to every sender.
std::string site_base();

// Replaces the upload configuration for the lifetime of the object (tests).
class ScopedUploadConfigForTests {
 public:
  explicit ScopedUploadConfigForTests(UploadConfig config);
  ~ScopedUploadConfigForTests();
  ScopedUploadConfigForTests(const ScopedUploadConfigForTests&) = delete;
  ScopedUploadConfigForTests& operator=(const ScopedUploadConfigForTests&) = delete;

 private:
  UploadConfig previous_;
};

// Queue files tried by one flush.
inline constexpr size_t kBatchFiles = 5;

UploadOutcome upload_report(std::string_view base, const Report& report);

std::vector<std::pair<fs::path, UploadOutcome>> send_pending_reports(const fs::path& folder, std::string_view base,
                                                                     int64_t now, bool automatic);
// Sends the error-count report when one is due; on Sent or Rejected the
// counts are emptied and last_sent set to now.
std::optional<UploadOutcome> send_error_report(ErrorCounts& counts, std::string_view base,
                                               const ReportContext& context, int64_t now);
ManualOutcome send_manual_report(const fs::path& folder, std::string_view base, const ReportContext& context,
                                 const ErrorCounts& counts, int64_t now);

// The current system time in whole Unix seconds, 0 before 1970.
int64_t unix_now();

}  // namespace ravlen::diag
