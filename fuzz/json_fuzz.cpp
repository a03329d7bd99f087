// The strict JSON reader: any bytes; a document it takes is written back
// compact and read again as the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "ravlen/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  auto doc = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  auto again = json::parse_strict(json::dump(*doc));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *doc);
  FUZZ_CHECK(json::parse_strict(json::dump_pretty(*doc)).value_or(nullptr) == *doc);
  return 0;
}
