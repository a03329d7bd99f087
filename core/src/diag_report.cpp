/*
 * Builds diagnostic reports and converts them to and from JSON. Each builder starts with
 * new_report, which copies the context and stamps the time, fills in its own members and ends in
 * finish_report, which sheds attachments and then stack text to meet the size limit. Reading is
 * strict about types but lenient about absence: a wrong type rejects the report, while a missing
 * member keeps its default. Error counters live in a small JSON file of their own, and builders
 * copy the non-zero ones into reports.
 */
#include "ravlen/diag_report.h"

#include <dlfcn.h>

#include <algorithm>

#include "ravlen/applog.h"
#include "ravlen/files.h"
#include "ravlen/platform/sysinfo.h"
#include "ravlen/utf8.h"

namespace ravlen::diag {
namespace {

constexpr std::string_view kTruncatedMark = "\n[truncated]";

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

// Leaves out keys at zero, so the signature made by build_error_report names only errors that were
// counted.
CountMap non_zero(const CountMap& counts) {
  CountMap out;
  for (const auto& [key, n] : counts)
    if (n != 0) out.emplace(key, n);
  return out;
}

std::string os_text() {
  auto* info = platform::try_service<platform::SysInfo>();
  std::string release = info ? info->os_release() : std::string();
  return release.empty() ? "Linux" : "Linux " + release;
}

std::string arch_text() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

// Looks up the module that contains this very function. Subtracting its load base from an absolute
// address in the same module gives an offset that stays comparable between runs, even when the
// module is loaded elsewhere each time.
std::optional<uintptr_t> program_base() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&program_base), &info) == 0 || !info.dli_fbase) return std::nullopt;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// Readers for Report::from_json: a member of the wrong type fails the whole report.
Status read_text(const json::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // A missing key is a success and leaves out as it was.
  if (it == obj.end()) return {};
  auto s = json::get_string(*it);
  if (!s) return Error(std::string("report: ") + key, s.error());
  out = std::move(*s);
  return {};
}

// Declared ahead because read_members and report_from_value call each other.
Result<Report> report_from_value(const json::Json& obj, bool allow_attachments);

Status read_members(const json::Json& obj, Report& r, bool allow_attachments) {
  if (!obj.is_object()) return Error("report: not an object");
  if (auto it = obj.find("v"); it != obj.end()) {
    auto v = json::get_u32(*it);
    if (!v) return Error("report: v", v.error());
    r.v = *v;
  }
  for (auto [key, field] : {std::pair{"platform", &r.platform}, {"app_version", &r.app_version}, {"os", &r.os},
                            {"arch", &r.arch}, {"install_id", &r.install_id}, {"kind", &r.kind},
                            {"occurred_at", &r.occurred_at}, {"signature", &r.signature}, {"stack", &r.stack},
                            {"description", &r.description}, {"contact_email", &r.contact_email}}) {
    if (Status st = read_text(obj, key, *field); !st) return st;
  }
  // Reading through a local keeps an absent build apart from one that is present but empty.
  if (obj.contains("build")) {
    std::string build;
    if (Status st = read_text(obj, "build", build); !st) return st;
    r.build = std::move(build);
  }
  if (auto it = obj.find("error_counts"); it != obj.end()) {
    if (!it->is_object()) return Error("report: error_counts is not an object");
    for (const auto& [key, value] : it->items()) {
      auto n = json::get_u64(value);
      if (!n) return Error("report: error_counts", n.error());
      r.error_counts[key] = *n;
    }
  }
  if (auto it = obj.find("log_tail"); it != obj.end()) {
    if (!it->is_array()) return Error("report: log_tail is not an array");
    for (const auto& line : *it) {
      auto s = json::get_string(line);
      if (!s) return Error("report: log_tail", s.error());
      r.log_tail.push_back(std::move(*s));
    }
  }
  if (auto it = obj.find("attachments"); it != obj.end()) {
    if (!it->is_array()) return Error("report: attachments is not an array");
    for (const auto& item : *it) {
      // Attachments are read with the flag off, so a report nested inside one is refused here and
      // the recursion ends after one level. An empty list still passes.
      if (!allow_attachments) return Error("report: nested attachments");
      auto a = report_from_value(item, false);
      if (!a) return a.error();
      r.attachments.push_back(std::move(*a));
    }
  }
  return {};
}

Result<Report> report_from_value(const json::Json& obj, bool allow_attachments) {
  Report r;
  if (Status st = read_members(obj, r, allow_attachments); !st) return st.error();
  return r;
}

}  // namespace

// Sends each unlisted key to one shared bucket, so record() can never create more counters than
// the known keys plus that bucket.
std::string_view error_bucket(std::string_view key) {
  for (std::string_view known : kKnownErrorKeys)
    if (key == known) return known;
  return kOtherBucket;
}

void ErrorCounts::record(std::string_view key) { ++counts[std::string(error_bucket(key))]; }

std::string error_counts_json(const ErrorCounts& c) {
  json::Json counts = json::Json::object();
  for (const auto& [key, n] : c.counts) counts[key] = n;
  json::Json doc = json::Json::object();
  doc["counts"] = std::move(counts);
  doc["last_sent"] = c.last_sent;
  return json::dump(doc);
}

// A file that cannot be read or parsed gives default counters. A bad value halfway through also
// discards the counts read before it.
ErrorCounts load_error_counts(const fs::path& path) {
  // Twelve counters take a few hundred bytes.
  constexpr uint64_t kMaxBytes = 64 * 1024;
  auto text = files::read_file(path, kMaxBytes);
  if (!text) return {};
  auto doc = json::parse_strict(*text);
  if (!doc || !doc->is_object()) return {};
  ErrorCounts out;
  if (auto it = doc->find("counts"); it != doc->end()) {
    if (!it->is_object()) return {};
    for (const auto& [key, value] : it->items()) {
      auto n = json::get_u64(value);
      if (!n) return {};
      out.counts[key] = *n;
    }
  }
  if (auto it = doc->find("last_sent"); it != doc->end()) {
    auto t = json::get_i64(*it);
    if (!t) return {};
    out.last_sent = *t;
  }
  return out;
}

// The result of creating the folder is ignored, because a folder that is still missing makes the
// write fail, and that status is returned.
Status save_error_counts(const ErrorCounts& counts, const fs::path& path) {
  (void)files::create_dirs(path.parent_path());
  fs::path tmp = path;
  tmp.replace_extension("tmp");
  return files::write_atomic(path, error_counts_json(counts), files::kPrivateFile, tmp);
}

ReportContext ReportContext::create(std::string app_version, std::optional<std::string> build,
                                    std::string install_id) {
  ReportContext c;
  c.module_base = program_base();
  c.platform = "linux";
  c.app_version = std::move(app_version);
  c.os = os_text();
  c.arch = arch_text();
  c.install_id = std::move(install_id);
  // An empty build text counts as no build, so the JSON leaves the member out.
  if (build && !build->empty()) c.build = std::move(build);
  return c;
}

// Empty optional members are left out to save space, and read_members accepts their absence. A new
// member has to be added in both places, or it is lost when a queued report is loaded again.
json::Json Report::to_json_value() const {
  json::Json o = json::Json::object();
  o["v"] = v;
  o["platform"] = platform;
  o["app_version"] = app_version;
  if (build) o["build"] = *build;
  o["os"] = os;
  o["arch"] = arch;
  o["install_id"] = install_id;
  o["kind"] = kind;
  o["occurred_at"] = occurred_at;
  o["signature"] = signature;
  if (!stack.empty()) o["stack"] = stack;
  if (!error_counts.empty()) {
    json::Json counts = json::Json::object();
    for (const auto& [key, n] : error_counts) counts[key] = n;
    o["error_counts"] = std::move(counts);
  }
  if (!attachments.empty()) {
    json::Json list = json::Json::array();
    for (const auto& a : attachments) list.push_back(a.to_json_value());
    o["attachments"] = std::move(list);
  }
  if (!description.empty()) o["description"] = description;
  if (!contact_email.empty()) o["contact_email"] = contact_email;
  if (!log_tail.empty()) o["log_tail"] = log_tail;
  return o;
}

// Any exception becomes an empty string. finish_report sees that as size 0 and returns the report
// as it stands.
std::string Report::to_json() const {
  try {
    return json::dump(to_json_value());
  } catch (...) {
    return {};
  }
}

Result<Report> Report::from_json(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return doc.error();
  return report_from_value(*doc, true);
}

Report new_report(const ReportContext& context, std::string_view kind, int64_t now) {
  Report r;
  r.v = 1;
  r.platform = context.platform;
  r.app_version = context.app_version;
  r.build = context.build;
  r.os = context.os;
  r.arch = context.arch;
  r.install_id = context.install_id;
  r.kind = std::string(kind);
  r.occurred_at = format_utc_timestamp(now);
  return r;
}

Report build_panic_report(const ReportContext& context, std::string_view message, std::string_view location,
                          std::string_view thread_name, std::string_view backtrace, int64_t now) {
  Report r = new_report(context, kKindPanic, now);
  r.signature = truncate_chars(
      fmt::format("panic at {}: {}", location, scrub_panic_message(message)), kSignatureChars);
  std::string base = context.module_base ? fmt::format("0x{:x}", *context.module_base) : "unknown";
  r.stack = fmt::format("thread: {}\nlocation: {}\nmodule base: {}\n{}", truncate_chars(thread_name, kThreadNameChars),
                        location, base, backtrace);
  return finish_report(std::move(r));
}

Report build_manual_report(const ReportContext& context, const ErrorCounts& counts, std::vector<Report> attachments,
                           int64_t now) {
  Report r = new_report(context, kKindManual, now);
  r.signature = "manual report";
  r.error_counts = non_zero(counts.counts);
  // Surplus reports go from the end, as they do in finish_report, so what remains is always the
  // front of the list passed in. send_manual_report relies on this to tell which files were
  // included.
  if (attachments.size() > kMaxAttachments) attachments.resize(kMaxAttachments);
  r.attachments = std::move(attachments);
  return finish_report(std::move(r));
}

Report build_problem_report(const ReportContext& context, std::string_view text, std::string_view email,
                            const std::vector<std::string>& log_lines, const ErrorCounts& counts, int64_t now) {
  Report r = new_report(context, kKindUserReport, now);
  r.signature = "problem report";
  r.description = truncate_chars(trimmed(text), kDescriptionChars);
  r.contact_email = trimmed(email);
  r.error_counts = non_zero(counts.counts);
  size_t first = log_lines.size() > kLogTailLines ? log_lines.size() - kLogTailLines : 0;
  // Starts from the last kLogTailLines lines and drops the oldest until the rest fits, counting
  // one extra byte a line. Lines of 10, 20 and 30 bytes total 63; with a limit of 60 the first
  // would go, leaving 52. A last line that is too long by itself is dropped too, which leaves the
  // tail empty.
  size_t total = 0;
  for (size_t i = first; i < log_lines.size(); ++i) total += log_lines[i].size() + 1;
  while (total > kLogTailBytes && first < log_lines.size()) total -= log_lines[first++].size() + 1;
  r.log_tail.assign(log_lines.begin() + static_cast<std::ptrdiff_t>(first), log_lines.end());
  return finish_report(std::move(r));
}

// The signature lists the keys but not their counts; the numbers travel in error_counts.
Report build_error_report(const ReportContext& context, const ErrorCounts& counts, int64_t now) {
  Report r = new_report(context, kKindError, now);
  r.error_counts = non_zero(counts.counts);
  std::string keys;
  for (const auto& [key, n] : r.error_counts) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  r.signature = truncate_chars("errors: " + keys, kSignatureChars);
  return finish_report(std::move(r));
}

// Measures the real JSON after each cut, since escaping makes text longer than it is in memory.
// Attachments go first, one at a time from the end, and the report's own stack is touched only
// when none are left.
Report finish_report(Report report) {
  for (auto& a : report.attachments) a.stack = truncate_stack(a.stack, kAttachmentStackBytes);
  for (;;) {
    size_t len = report.to_json().size();
    if (len <= kMaxReportBytes) return report;
    if (!report.attachments.empty()) {
      report.attachments.pop_back();
      continue;
    }
    // A stack already cut down to its mark cannot shrink further.
    if (report.stack.empty() || report.stack == kTruncatedMark) {
      // Last step: the description, log tail and counters are not cut here, so the loop ends
      // whatever size remains.
      report.signature = truncate_chars(report.signature, kShortSignatureChars);
      return report;
    }
    // kStackFitBytes must not exceed kMaxReportBytes, or this unsigned subtraction could wrap. As
    // an example, a JSON size of 70000 with a fit size of 60000 is 10000 over, so a stack of 30000
    // bytes is cut to at most 20000.
    size_t over = len - kStackFitBytes;
    size_t m = report.stack.size() > over ? report.stack.size() - over : 0;
    report.stack = truncate_stack(report.stack, m);
  }
}

// Counts code points, not bytes, and the ellipsis is one of the n: "abcdefg" with n = 5 becomes
// four letters and the ellipsis.
std::string truncate_chars(std::string_view text, size_t n) {
  if (utf8::length(text) <= n) return std::string(text);
  if (n == 0) return {};
  size_t pos = 0;
  for (size_t i = 0; i + 1 < n; ++i) utf8::next(text, pos);
  return std::string(text.substr(0, pos)) + "\u2026";
}

std::string truncate_stack(std::string_view text, size_t n) {
  if (text.size() <= n) return std::string(text);
  // Room for the 12-byte mark comes out of n: a limit of 52 leaves 40 bytes of text. Below 12 the
  // mark is still added whole, so the result can be longer than n.
  size_t cut = n >= kTruncatedMark.size() ? n - kTruncatedMark.size() : 0;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Keeps whole lines only, so no frame is left half printed. When no line break falls within the
  // cut, just the mark remains.
  size_t line_end = text.substr(0, cut).rfind('\n');
  std::string out = line_end == std::string_view::npos ? std::string() : std::string(text.substr(0, line_end));
  out += kTruncatedMark;
  return out;
}

// Replaces each quoted passage with a fixed placeholder, because quoted text may hold paths or
// user data. The message open "notes.txt" failed keeps its first and last word, with the
// placeholder between them.
std::string scrub_panic_message(std::string_view message) {
  std::string result;
  size_t pos = 0;
  while (pos < message.size()) {
    size_t quote_at = pos;
    char32_t c = utf8::next(message, pos);
    if (c != U'"' && c != U'\'' && c != U'`' && c != U'\u00AB') {
      result.append(message.substr(quote_at, pos - quote_at));
      continue;
    }
    result += "\u00AB\u2026\u00BB";
    // Only the opening guillemet has a different closing character. The other quotes close with
    // themselves, so a quote of another kind inside is swallowed with the passage.
    char32_t closing = c == U'\u00AB' ? U'\u00BB' : c;
    bool closed = false;
    while (pos < message.size()) {
      if (utf8::next(message, pos) == closing) {
        closed = true;
        break;
      }
    }
    // Without a closing quote the inner loop has consumed the rest of the message, and that text
    // is dropped.
    if (!closed) break;
  }
  // An address outside quotes must not leave the machine either.
  return truncate_chars(applog::scrub_emails(result), kPanicMessageChars);
}

}  // namespace ravlen::diag
