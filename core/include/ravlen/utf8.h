#pragma once
// Small UTF-8 helpers on std::string / std::string_view.
#include <cstddef>
#include <string>
#include <string_view>

namespace ravlen::utf8 {

// Decodes the scalar value at text[pos], advancing pos. Invalid bytes decode
// as U+FFFD one byte at a time.
char32_t next(std::string_view text, size_t& pos);
void append(std::string& out, char32_t cp);
// Number of scalar values.
size_t length(std::string_view text);
// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text);
bool valid(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view text);
// The text as a debug form shows it: in double quotes, with quotes,
// backslashes and control characters escaped ("a\"b\n", "\u{7f}").
std::string debug_quoted(std::string_view text);

}  // namespace ravlen::utf8
