#pragma once
// Machine identity sent to the account service: hashes only, never the raw
// values. A legacy id (the hash of the system's machine id) and a hardware
// fingerprint made of three SMBIOS components (system UUID, a board serial,
// the first processor's id and version), each hashed under a fixed label and
// then hashed together.
//
// On Linux the machine id is /etc/machine-id; the SMBIOS table is read from
// /sys/firmware/dmi/tables (usually readable by root only, so the firmware
// components are often missing); the processor component falls back to CPUID
// and the processor's name when the table gives none.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravlen/json.h"

namespace ravlen::hwid {

// The fixed 18-character text that begins every component hash and the fingerprint.
inline constexpr std::string_view kLabel = "amber-pelican-hw/1";

// Raw SMBIOS values before hashing (RawComponents) and their hashes
// (HwComponents); each may be missing.
struct RawComponents {
  std::optional<std::string> sys;
  std::optional<std::string> board;
  std::optional<std::string> extra;
  bool operator==(const RawComponents&) const = default;
};

struct HwComponents {
  std::optional<std::string> sys;
  std::optional<std::string> board;
  std::optional<std::string> extra;
  bool operator==(const HwComponents&) const = default;
};

struct MachineIdentity {
  std::string machine;  // the fingerprint when there is one, else the legacy id
  std::string legacy;
  HwComponents hw;
};

// The identity of this machine, computed on first use (concurrent first
// callers wait for one computation) and the same object afterwards.
const MachineIdentity& compute_identity();
// Builds an identity from the legacy id and the raw components.
MachineIdentity identity_from(std::string legacy, const RawComponents& raw);

// {"hw": {"board", "extra", "sys"}, "legacy", "machine"} in ascending key order;
// missing components are left out, "hw" when all are missing, "legacy" when
// it equals "machine".
json::Json identity_json(const MachineIdentity& identity);

// SHA-256 of the trimmed content of the machine-id file ("unknown" when it
// cannot be read), without the label.
std::string legacy_id(const std::filesystem::path& machine_id_file = "/etc/machine-id");

// The raw components of this machine: the SMBIOS table when readable, with
// the processor component from CPUID when the table has none.
RawComponents read_smbios();
// The same from a folder holding "smbios_entry_point" and "DMI" (the layout of
// /sys/firmware/dmi/tables), without the CPUID fall-back.
RawComponents read_smbios_tables(const std::filesystem::path& dir);
// Parses an SMBIOS entry point (the "_SM_", "_SM3_" or "_DMI_" structure) and
// the table data it describes; all missing when the entry point is not one of
// these or the table is empty or larger than 1 MiB.
RawComponents smbios_from_entry_point(std::span<const uint8_t> entry_point, std::span<const uint8_t> table);

// Walks the SMBIOS structures of the table data.
RawComponents parse_smbios(std::span<const uint8_t> data, uint8_t major, uint8_t minor);

// One SMBIOS structure: its formatted area (type, length, handle, fields) and
// its string set (NUL-separated strings, without the closing NUL pair).
struct SmbiosStructure {
  std::span<const uint8_t> formatted;
  std::span<const uint8_t> strings;
};
// The string that the index byte at `offset` of the formatted area selects
// (numbered from 1 among the non-empty strings), decoded as UTF-8 with invalid
// sequences replaced and trimmed; none for index 0 or one past the last string.
std::optional<std::string> smbios_string(const SmbiosStructure& s, size_t offset);

// The processor component as the SMBIOS processor structure holds it: the
// processor id (CPUID leaf 1 EAX, then EDX) as 16 hexadecimal digits of the
// little-endian 64-bit value, "|", the processor's name.
std::string processor_component(uint32_t eax, uint32_t edx, std::string_view name);
// The processor component of this machine from CPUID; none where there is no CPUID.
std::optional<std::string> cpu_processor_component();
// The first "model name" of /proc/cpuinfo text, trimmed; none when absent.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo);

HwComponents component_hashes(const RawComponents& raw);
// SHA-256 of label "|" name "|" normalised value; none when the value is
// missing or refused by normalize_component.
std::optional<std::string> component_hash(std::string_view name, const std::optional<std::string>& raw);
// White space collapsed to single blanks, Unicode upper case; none for empty
// values and placeholders ("To be filled by O.E.M.", "0000", "FFFF", ...).
std::optional<std::string> normalize_component(std::string_view raw);
// SHA-256 of label "|fp|" sys "|" board "|" extra ("-" for a missing one);
// none when all three are missing.
std::optional<std::string> fingerprint(const HwComponents& hw);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);
// The ASCII letters and digits of the text, in order.
std::string keep_alphanumeric(std::string_view text);

}  // namespace ravlen::hwid
