// Where the machine identity comes from on Linux: /etc/machine-id, the SMBIOS
// table that the kernel exposes under /sys/firmware/dmi/tables, and CPUID.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "ravlen/files.h"
#include "ravlen/hwid.h"
#include "ravlen/utf8.h"

namespace ravlen::hwid {
namespace {

constexpr size_t kMaxTable = 1024 * 1024;

// A machine id is 32 hexadecimal digits and a line feed.
constexpr uint64_t kMaxMachineId = 4096;
// The kernel reports no size for /proc files; this allows for a few hundred processors.
constexpr uint64_t kMaxCpuinfo = 4 * 1024 * 1024;

std::optional<std::vector<uint8_t>> read_bytes(const std::filesystem::path& path, uint64_t limit) {
  auto text = files::read_file(path, limit);
  if (!text) return std::nullopt;
  return std::vector<uint8_t>(text->begin(), text->end());
}

bool starts_with(std::span<const uint8_t> bytes, std::string_view anchor) {
  return bytes.size() >= anchor.size() && std::equal(anchor.begin(), anchor.end(), bytes.begin());
}

}  // namespace

std::string legacy_id(const std::filesystem::path& machine_id_file) {
  auto text = files::read_file(machine_id_file, kMaxMachineId);
  if (!text) return sha256_hex("unknown");
  std::string_view value = *text;
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  return sha256_hex(utf8::trim(value));
}

RawComponents smbios_from_entry_point(std::span<const uint8_t> ep, std::span<const uint8_t> table) {
  uint8_t major = 0, minor = 0;
  if (starts_with(ep, "_SM3_") && ep.size() >= 9) {
    major = ep[7], minor = ep[8];
  } else if (starts_with(ep, "_SM_") && ep.size() >= 8) {
    major = ep[6], minor = ep[7];
  } else if (starts_with(ep, "_DMI_") && ep.size() >= 15) {
    major = ep[14] >> 4, minor = ep[14] & 15;  // BCD revision, 0x21 = 2.1
  } else {
    return {};
  }
  if (table.empty() || table.size() > kMaxTable) return {};
  return parse_smbios(table, major, minor);
}

RawComponents read_smbios_tables(const std::filesystem::path& dir) {
  auto ep = read_bytes(dir / "smbios_entry_point", 64);
  if (!ep) return {};
  auto table = read_bytes(dir / "DMI", kMaxTable);
  if (!table) return {};
  return smbios_from_entry_point(*ep, *table);
}

std::optional<std::string> cpu_processor_component() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return std::nullopt;
  const uint32_t signature = eax, features = edx;
  // The brand string (leaves 0x80000002 to 0x80000004), else the kernel's name.
  std::string name;
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      unsigned r[4] = {};
      __get_cpuid(0x80000002 + leaf, &r[0], &r[1], &r[2], &r[3]);
      std::memcpy(brand + leaf * 16, r, 16);
    }
    name = std::string(utf8::trim(std::string_view(brand, std::strlen(brand))));
  }
  if (name.empty()) {
    if (auto cpuinfo = files::read_file("/proc/cpuinfo", kMaxCpuinfo))
      name = cpuinfo_model_name(*cpuinfo).value_or("");
  }
  return processor_component(signature, features, name);
#else
  return std::nullopt;
#endif
}

RawComponents read_smbios() {
  RawComponents raw = read_smbios_tables("/sys/firmware/dmi/tables");
  if (!raw.extra) raw.extra = cpu_processor_component();
  return raw;
}

}  // namespace ravlen::hwid
