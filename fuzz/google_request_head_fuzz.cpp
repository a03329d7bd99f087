// The Google sign-in listener's reading of a browser's request head, on
// arbitrary bytes arriving in arbitrary pieces: the head stays within its
// bound, the request line and query decode to valid UTF-8, and the error
// code keeps only token characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "account/google.h"
#include "fuzz_check.h"
#include "ravlen/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  if (size == 0) return 0;
  // The first byte decides the size of the pieces the bytes arrive in.
  const size_t piece = 1 + data[0] % 64 * 37;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  google::HeadReader head;
  // Each receive takes at most what the reader has room for, as on the socket.
  for (size_t at = 0; at < input.size() && !head.done();) {
    const std::string_view chunk = input.substr(at, std::min(piece, head.room()));
    head.add(chunk);
    at += chunk.size();
  }
  const std::string& bytes = head.bytes();
  FUZZ_CHECK(bytes.size() <= google::kHeadLimit + 1);
  FUZZ_CHECK(input.substr(0, bytes.size()) == bytes);

  const google::RequestLine line = google::parse_request_line(bytes);
  FUZZ_CHECK(line.method.find(' ') == std::string::npos && line.path.find('?') == std::string::npos);
  FUZZ_CHECK(utf8::valid(line.method) && utf8::valid(line.path) && utf8::valid(line.query));
  for (const auto& [key, value] : google::parse_query(line.query)) {
    FUZZ_CHECK(utf8::valid(key) && utf8::valid(value));
    const std::string code = google::keep_token_chars(value, google::kErrorCodeLimit);
    FUZZ_CHECK(code.size() <= google::kErrorCodeLimit);
    for (char c : code) FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  }
  return 0;
}
