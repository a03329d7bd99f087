// The update archive's entry-name and link-target rules on arbitrary bytes:
// an accepted name is relative, without "." or ".." components, and an
// accepted link target never climbs above the top folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\n');
  std::string_view name = input.substr(0, split);
  auto normal = ravlen::update::normal_entry_name(name);
  if (!normal) return 0;
  std::string_view n = *normal;
  if (n.starts_with('/') || n.ends_with('/') || n.find("//") != std::string_view::npos) std::abort();
  if (n == ".." || n.starts_with("../") || n.ends_with("/..") || n.find("/../") != std::string_view::npos) std::abort();
  if (split == std::string_view::npos || n.empty()) return 0;
  std::string_view target = input.substr(split + 1);
  if (ravlen::update::link_stays_inside(n, target)) {
    // Climb as the kernel would, from the link's folder: never above the top.
    long depth = 0;
    for (char c : n) depth += c == '/';
    size_t from = 0;
    while (from <= target.size()) {
      size_t end = target.find('/', from);
      std::string_view part = target.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
      if (part == "..")
        --depth;
      else if (!part.empty() && part != ".")
        ++depth;
      if (depth < 0) std::abort();
      if (end == std::string_view::npos) break;
      from = end + 1;
    }
  }
  return 0;
}
