// The SMBIOS table walk: the first byte tells how many of the following bytes
// form the entry point; the rest is the table.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ravlen/hwid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  if (size < 1) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  size_t ep_size = std::min<size_t>(data[0] % 40, bytes.size());
  auto raw = hwid::smbios_from_entry_point(bytes.first(ep_size), bytes.subspan(ep_size));
  (void)hwid::component_hashes(raw);
  if (size >= 3) (void)hwid::parse_smbios(std::span<const uint8_t>(data + 2, size - 2), data[0], data[1]);
  return 0;
}
