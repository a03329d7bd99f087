/*
 * Posts reports as JSON and sorts each answer into sent, rejected, missing or retry. upload_report
 * does this for one report, and three senders build on it: one for queued files, one for the error
 * counters and one for a manual report that takes queued crash reports along. They use the outcome
 * to decide what may be deleted or reset, so data that was not delivered can be tried again. The
 * hosts come from one shared configuration behind a mutex, which each upload copies before it
 * starts.
 */
#include "ravlen/diag_upload.h"

#include "ravlen/https.h"

#include <chrono>
#include <mutex>

#include "ravlen/clock.h"
#include "ravlen/json.h"
#include "ravlen/utf8.h"

namespace ravlen::diag {
namespace {

// Build-time service origins.
constexpr std::string_view kSiteBase = "https://amberpelican.app";
constexpr std::string_view kRegionalBase = "https://api.amberpelican.app";

constexpr long kConnectTimeoutMs = 8000;
constexpr long kRequestTimeoutMs = 15000;
// The service answers with a small object; anything beyond this is not read.
constexpr size_t kMaxAnswerBytes = 1 << 20;

std::mutex g_config_mutex;
// Callers must hold g_config_mutex for as long as they use the returned reference.
UploadConfig& config_slot() {
  static UploadConfig c{std::string(kSiteBase), std::string(kRegionalBase), std::nullopt};
  return c;
}

std::string strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() < kMaxAnswerBytes) body->append(data, std::min(n, kMaxAnswerBytes - body->size()));
  // Reports the full count even when part of it was discarded, because libcurl treats a smaller
  // number as a write error and aborts the transfer. The size test above also keeps the
  // subtraction from wrapping.
  return n;
}

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One POST. An Error means no HTTP answer came; its text is the client's.
Result<HttpAnswer> post_json(const std::string& url, const std::string& body, const UploadConfig& cfg) {
  https::init_once();
  CURL* curl = curl_easy_init();
  if (!curl) return Error("http client unavailable");
  char errbuf[CURL_ERROR_SIZE] = {0};
  HttpAnswer answer;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  // An empty value removes the Expect header, which libcurl may otherwise add to larger posts and
  // then wait for a go-ahead from the server.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  https::restrict_to_https(curl, https::Redirects::Refuse, cfg.test_ca_file.value_or(std::string()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy this data, so body must stay alive and unchanged until the transfer
  // ends. The explicit size below spares it from looking for a terminating zero.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The transfer uses this list, so it can be freed only after curl_easy_perform has returned.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || answer.status == 0)
    return Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  return answer;
}

UploadOutcome classify(const HttpAnswer& a) {
  auto status = static_cast<uint16_t>(a.status);
  // A status below 400 proves nothing without a valid report id, since any web page can answer
  // that way. Such an answer is recorded as Missing(200) whatever its real status, so a 302 reads
  // as 200 too.
  if (a.status < 400) {
    auto doc = json::parse_strict(a.body);
    if (doc && doc->is_object()) {
      auto it = doc->find("id");
      if (it != doc->end() && it->is_string() && is_report_id(it->get<std::string>()))
        return UploadOutcome::sent(it->get<std::string>());
    }
    return UploadOutcome::missing(200);
  }
  if (a.status == 404 || a.status == 405) return UploadOutcome::missing(status);
  // Too many requests and server errors may pass, so they ask for a retry. Other codes from 400 up
  // are final: 400 becomes Rejected(400).
  if (a.status == 429 || a.status >= 500) return UploadOutcome::retry(fmt::format("http {}", a.status));
  return UploadOutcome::rejected(status);
}

}  // namespace

std::string UploadOutcome::debug() const {
  switch (kind) {
    case Kind::Sent: return "Sent(" + utf8::debug_quoted(id) + ")";
    case Kind::Rejected: return fmt::format("Rejected({})", status);
    case Kind::Missing: return fmt::format("Missing({})", status);
    case Kind::Retry: return "Retry(" + utf8::debug_quoted(reason) + ")";
  }
  return {};
}

std::string ManualOutcome::debug() const {
  switch (kind) {
    case Kind::Sent: return "Sent(" + utf8::debug_quoted(id) + ")";
    case Kind::Queued: return "Queued";
    case Kind::Failed: return "Failed";
  }
  return {};
}

// Accepts the prefix and exactly eight ASCII letters or digits, as in "qz-Ab3dE9x1".
bool is_report_id(std::string_view t) {
  if (t.size() != 11 || !t.starts_with("qz-")) return false;
  for (char c : t.substr(3))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Returns a copy, so the lock is not held during a slow upload.
UploadConfig upload_config() {
  std::lock_guard l(g_config_mutex);
  return config_slot();
}

std::string site_base() { return upload_config().site_base; }

// Keeps the replaced configuration for the destructor to put back, so nested instances must end in
// reverse order.
ScopedUploadConfigForTests::ScopedUploadConfigForTests(UploadConfig config) {
  std::lock_guard l(g_config_mutex);
  previous_ = std::exchange(config_slot(), std::move(config));
}

ScopedUploadConfigForTests::~ScopedUploadConfigForTests() {
  std::lock_guard l(g_config_mutex);
  config_slot() = std::move(previous_);
}

// A clock before 1970 reads as 0, which keeps a minus sign out of report names, where hyphens
// separate the fields.
int64_t unix_now() {
  int64_t secs = clock().unix_seconds();
  return secs < 0 ? 0 : secs;
}

UploadOutcome upload_report(std::string_view base_in, const Report& report) {
  UploadConfig cfg = upload_config();
  std::string base = strip_trailing_slashes(base_in);
  std::vector<std::string> hosts{base};
  // The regional host is a fallback for the configured site only; any other base is tried alone.
  if (base == cfg.site_base) hosts.push_back(cfg.regional_base);
  std::string body = report.to_json();
  std::string reason = "no host";
  for (const auto& host : hosts) {
    auto answer = post_json(strip_trailing_slashes(host) + "/api/diag", body, cfg);
    if (!answer) {
      reason = answer.error().text();
      continue;
    }
    // The first HTTP answer decides, even an error such as 500. Only a failure to get an answer
    // moves on to the next host.
    return classify(*answer);
  }
  return UploadOutcome::retry(reason);
}

std::vector<std::pair<fs::path, UploadOutcome>> send_pending_reports(const fs::path& folder, std::string_view base,
                                                                     int64_t now, bool automatic) {
  prune_report_files(folder, now);
  std::vector<fs::path> batch;
  for (const auto& p : list_report_files(folder)) {
    if (batch.size() == kBatchFiles) break;
    // The list is sorted by time, so the oldest reports fill the batch first. Without automatic,
    // crash reports stay in the queue and only manual ones are sent.
    if (automatic || p.filename().native().starts_with("manual-")) batch.push_back(p);
  }
  std::vector<std::pair<fs::path, UploadOutcome>> records;
  for (const auto& p : batch) {
    std::error_code ec;
    auto report = load_report_file(p);
    if (!report) {
      // A file that cannot be loaded is deleted, or it would take up a place in each later batch.
      fs::remove(p, ec);
      continue;
    }
    UploadOutcome outcome = upload_report(base, *report);
    bool settled = outcome.settled();
    if (settled) fs::remove(p, ec);
    records.emplace_back(p, std::move(outcome));
    // Stops at the first report that is not settled; it and those after it stay queued for a later
    // call.
    if (!settled) break;
  }
  return records;
}

std::optional<UploadOutcome> send_error_report(ErrorCounts& counts, std::string_view base,
                                               const ReportContext& context, int64_t now) {
  bool any = false;
  for (const auto& [key, n] : counts.counts) any = any || n > 0;
  if (!any) return std::nullopt;
  // At most one error report a day: after last_sent = 1000, the next can go at 87400.
  if (now - counts.last_sent < 86400) return std::nullopt;
  UploadOutcome outcome = upload_report(base, build_error_report(context, counts, now));
  // An unsettled outcome leaves counters and time alone, so a later call can send them. The reset
  // is in memory only; storing it is up to the caller.
  if (outcome.settled()) {
    counts.counts.clear();
    counts.last_sent = now;
  }
  return outcome;
}

ManualOutcome send_manual_report(const fs::path& folder, std::string_view base, const ReportContext& context,
                                 const ErrorCounts& counts, int64_t now) {
  prune_report_files(folder, now);
  std::vector<fs::path> taken;
  for (const auto& p : list_report_files(folder)) {
    if (taken.size() == kMaxAttachments) break;
    if (!p.filename().native().starts_with("manual-")) taken.push_back(p);
  }
  // A crash report that cannot be read is neither attached nor deleted here.
  std::vector<fs::path> attached_files;
  std::vector<Report> attachments;
  for (const auto& p : taken) {
    auto report = load_report_file(p);
    if (!report) continue;
    attached_files.push_back(p);
    attachments.push_back(std::move(*report));
  }
  Report report = build_manual_report(context, counts, std::move(attachments), now);
  // Reports are dropped only from the end, so the first kept entries of attached_files are those
  // that were sent. With three attached and one dropped, two files are deleted and the third stays
  // queued.
  size_t kept = report.attachments.size();
  UploadOutcome outcome = upload_report(base, report);
  switch (outcome.kind) {
    case UploadOutcome::Kind::Sent:
      for (size_t i = 0; i < kept; ++i) {
        std::error_code ec;
        fs::remove(attached_files[i], ec);
      }
      return {ManualOutcome::Kind::Sent, outcome.id};
    case UploadOutcome::Kind::Missing: {
      // Queued without attachments, because the crash reports still have their own files in the
      // folder.
      Report alone = build_manual_report(context, counts, {}, now);
      if (write_report_file(folder, kKindManual, alone, now)) return {ManualOutcome::Kind::Queued, {}};
      return {ManualOutcome::Kind::Failed, {}};
    }
    default:
      return {ManualOutcome::Kind::Failed, {}};
  }
}

}  // namespace ravlen::diag
