// A history entry file: an entry it takes is written in the saved form and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "history/history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  auto entry = history::parse_entry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entry) return 0;
  auto again = history::parse_entry(history::entry_text(*entry));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *entry);
  return 0;
}
