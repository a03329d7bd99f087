#pragma once
// The application log: the last 300 log lines in memory, each stamped with its
// UTC time and cut to 500 characters. No log file exists. Snapshots mask the
// user's profile folder and e-mail-like words so that they can leave the machine.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlen::applog {

inline constexpr size_t kMaxLines = 300;
inline constexpr size_t kMaxChars = 500;

// Stores the text with the current wall-clock time.
void push(std::string_view text);
// Stores the text with the given time (a time before 1970 counts as 0).
void push_at(std::string_view text, std::chrono::system_clock::time_point when);

// All lines, oldest first, each masked with anonymise_line and the profile folder.
std::vector<std::string> snapshot();

std::string anonymise_line(std::string_view line, std::optional<std::string_view> profile);
std::string scrub_emails(std::string_view text);
std::vector<std::string_view> log_tokens(std::string_view text);
std::string_view trim_token_punctuation(std::string_view piece);

// Cuts text to 500 Unicode scalar values, appending "…" when it was longer.
std::string cut_text(std::string_view text);

// Empties the log (tests only).
void clear_for_tests();

}  // namespace ravlen::applog
