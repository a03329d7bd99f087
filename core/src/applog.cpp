/*
 * Keeps a bounded in-memory log of timestamped lines and hands out copies with personal details
 * masked. Pushing shortens the text, prefixes a UTC time and drops the oldest line once the store
 * is full. Lines are stored as they came: masking happens only when a snapshot is taken, first the
 * profile folder, then e-mail addresses. The stored lines are shared between threads and touched
 * only under the one mutex.
 */
#include "ravlen/applog.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "ravlen/diag_ids.h"
#include "ravlen/platform/folders.h"
#include "ravlen/utf8.h"

namespace ravlen::applog {
namespace {

// The log lock is a plain mutex: a thread that dies holding it through the
// fatal path does not stop later pushes (unlike the state locks).
std::mutex g_mutex;
// Guarded by g_mutex and holds unmasked text, so readers should go through snapshot().
std::deque<std::string> g_lines;

bool is_separator(char32_t c) {
  switch (c) {
    case '<': case '>': case '(': case ')': case '[': case ']': case '"': case '\'': case ',': case ';':
      return true;
    default:
      return utf8::is_white_space(c);
  }
}

bool is_trailing_punct(char32_t c) { return is_separator(c) || c == '.' || c == ':'; }

bool email_like(std::string_view core) {
  size_t at = core.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view host = core.substr(at + 1);
  return host.find('.') != std::string_view::npos && host.front() != '.';
}

std::optional<std::string> profile_text() {
  auto* f = platform::try_service<platform::Folders>();
  if (!f) return std::nullopt;
  auto dir = f->profile_dir();
  if (!dir) return std::nullopt;
  std::string s = dir->string();
  // A profile of "/" would turn every slash in the log into a tilde.
  if (s.size() <= 1) return std::nullopt;
  return s;
}

}  // namespace

std::string cut_text(std::string_view text) {
  size_t pos = 0;
  size_t count = 0;
  while (pos < text.size() && count < kMaxChars) {
    utf8::next(text, pos);
    ++count;
  }
  // pos lies on a character boundary, so no UTF-8 sequence is split. The ellipsis comes on top of
  // kMaxChars.
  std::string out(text.substr(0, pos));
  if (pos < text.size()) out += "\u2026";
  return out;
}

void push_at(std::string_view text, std::chrono::system_clock::time_point when) {
  std::string line;
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // Times before 1970 are clamped to the epoch.
  line = diag::format_utc_timestamp(std::max<int64_t>(secs, 0));
  line += ' ';
  line += cut_text(text);
  std::lock_guard l(g_mutex);
  if (g_lines.size() >= kMaxLines) g_lines.pop_front();
  g_lines.push_back(std::move(line));
}

void push(std::string_view text) { push_at(text, std::chrono::system_clock::now()); }

std::vector<std::string> snapshot() {
  // Looked up before the lock is taken, so pushes do not wait for the folder service.
  auto profile = profile_text();
  std::optional<std::string_view> p;
  if (profile) p = *profile;
  std::vector<std::string> out;
  std::lock_guard l(g_mutex);
  out.reserve(g_lines.size());
  for (const auto& line : g_lines) out.push_back(anonymise_line(line, p));
  return out;
}

std::string anonymise_line(std::string_view line, std::optional<std::string_view> profile) {
  std::string masked;
  if (profile && !profile->empty()) {
    size_t pos = 0;
    for (;;) {
      size_t hit = line.find(*profile, pos);
      if (hit == std::string_view::npos) break;
      masked.append(line.substr(pos, hit - pos));
      masked += '~';
      // Continues behind the match: with profile "/home/me", "/home/me/a" becomes "~/a".
      pos = hit + profile->size();
    }
    masked.append(line.substr(pos));
  } else {
    masked = std::string(line);
  }
  // Must come second: scrubbing an address inside the profile path first would keep the path from
  // matching.
  return scrub_emails(masked);
}

std::vector<std::string_view> log_tokens(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = utf8::next(text, pos);
    if (is_separator(c)) {
      // Each piece keeps its closing separator, so joining the pieces gives back the text exactly.
      pieces.push_back(text.substr(start, pos - start));
      start = pos;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_token_punctuation(std::string_view piece) {
  // Walk forwards remembering where the last non-trimmable character ended.
  size_t end = 0;
  size_t pos = 0;
  while (pos < piece.size()) {
    char32_t c = utf8::next(piece, pos);
    if (!is_trailing_punct(c)) end = pos;
  }
  return piece.substr(0, end);
}

std::string scrub_emails(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : log_tokens(text)) {
    std::string_view core = trim_token_punctuation(piece);
    if (email_like(core)) {
      out += "<email>";
      out.append(piece.substr(core.size()));
    } else {
      out.append(piece);
    }
  }
  return out;
}

void clear_for_tests() {
  std::lock_guard l(g_mutex);
  g_lines.clear();
}

}  // namespace ravlen::applog
