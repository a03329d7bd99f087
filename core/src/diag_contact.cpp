/*
 * Judges a contact address by its shape alone, with no lookup: one @ after 1 to 64 bytes, no white
 * space, quotes or brackets, and a dotted domain whose last label is two or more ASCII letters.
 */
#include "ravlen/diag_contact.h"

#include "ravlen/utf8.h"

namespace ravlen::diag {

bool is_letters_label(std::string_view text) {
  if (text.size() < 2) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool is_valid_contact_email(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.size() > 254) return false;
  size_t at = t.find('@');
  if (at == std::string_view::npos || at < 1 || at > 64) return false;
  for (size_t pos = 0; pos < t.size();) {
    char32_t c = utf8::next(t, pos);
    if (utf8::is_white_space(c)) return false;
    switch (c) {
      case '<': case '>': case '"': case '\'': case ',': case ';': case ':': case '(': case ')': case '[': case ']':
        return false;
      default:
        break;
    }
  }
  std::string_view domain = t.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.find('@') != std::string_view::npos) return false;
  // The dot test above has already turned away an empty domain, so front() has a character to
  // read.
  if (domain.front() == '.' || t.back() == '.') return false;
  return is_letters_label(domain.substr(domain.rfind('.') + 1));
}

}  // namespace ravlen::diag
