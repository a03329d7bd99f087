/*
 * Decodes and encodes UTF-8 one character at a time. The base is next, which advances a position
 * by one character, or by one byte with U+FFFD as the result when the bytes are malformed, so the
 * loops built on it always end. Counting, trimming, validation and repair rest on that rule, and
 * append is the reverse step.
 */
#include "ravlen/utf8.h"

#include <fmt/format.h>

namespace ravlen::utf8 {

char32_t next(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text: only the lead byte is consumed, and the bytes after
  // it are looked at again.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80, for example, decodes to 0,
  // which is below the 0x80 where two bytes begin.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t length(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) next(s, pos);
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    if (!is_white_space(next(s, p))) break;
    start = p;
  }
  // The text is read forwards, as next can't decode backwards. content_end keeps the end of the
  // last character that isn't white space, so inner white space stays.
  size_t end = start;
  size_t content_end = start;
  while (end < s.size()) {
    size_t p = end;
    char32_t c = next(s, p);
    end = p;
    if (!is_white_space(c)) content_end = end;
  }
  return s.substr(start, content_end - start);
}

bool valid(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    size_t before = pos;
    char32_t c = next(s, pos);
    // A real U+FFFD in the input is three bytes long and starts with EF, while a decoding error
    // advances one byte.
    if (c == 0xFFFD && !(pos - before == 3 && static_cast<unsigned char>(s[before]) == 0xEF)) return false;
  }
  return true;
}

// Valid text comes out unchanged; each malformed byte grows to the three bytes of U+FFFD.
std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) append(out, next(text, pos));
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace ravlen::utf8
