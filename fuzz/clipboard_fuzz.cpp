// What another program offers on the clipboard: a file list (text/uri-list),
// Latin-1 and UTF-16 text. Every file read from the list is a local absolute
// path without NUL; a path written as a file URI reads back unchanged; text
// converted from another encoding is valid UTF-8, and Latin-1 text comes
// back from it unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "ravlen/utf8.h"
#include "x11_clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  using namespace ravlen::platform::os;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  for (const std::string& path : parse_uri_list(text)) {
    FUZZ_CHECK(path.starts_with('/'));
    FUZZ_CHECK(path.find('\0') == std::string::npos);
    FUZZ_CHECK(path_from_uri(file_uri(path)) == path);
  }
  if (text.starts_with('/') && text.find('\0') == std::string_view::npos)
    FUZZ_CHECK(path_from_uri(file_uri(text)) == text);

  std::string from_latin1 = latin1_to_utf8(text);
  FUZZ_CHECK(utf8::valid(from_latin1));
  FUZZ_CHECK(utf8_to_latin1(from_latin1) == text);
  FUZZ_CHECK(utf8::valid(utf16le_to_utf8(text)));
  return 0;
}
