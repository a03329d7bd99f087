/*
 * Turns hardware details into hashed machine identifiers. parse_smbios picks the system UUID, a
 * board serial and a processor text out of the raw table. identity_from normalises and hashes each
 * usable one, then hashes the three together into the machine id, or falls back to the legacy id
 * when none is left. The hashed text has a fixed layout, so a change to normalisation, separators
 * or labels changes the ids of existing machines. compute_identity does the work once per process.
 */
#include "ravlen/hwid.h"

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "ravlen/utf8.h"

namespace ravlen::hwid {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Values that firmware vendors leave in place of a real serial, compared by
// their letters and digits in upper case.
constexpr std::array<std::string_view, 20> kPlaceholders = {
    "NA",           "OEM",          "NONE",          "EMPTY",
    "UNKNOWN",      "INVALID",      "123456789",     "1234567890",
    "0123456789",   "XXXXXXXXXX",   "NOTSPECIFIED",  "SERIALNUMBER",
    "NOTAVAILABLE", "DEFAULTSTRING", "NOTAPPLICABLE", "TOBEFILLEDBYOEM",
    "SYSTEMPRODUCTNAME", "SYSTEMSERIALNUMBER", "CHASSISSERIALNUMBER", "BASEBOARDSERIALNUMBER",
};

std::string lossy_utf8(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) utf8::append(out, utf8::next(text, pos));
  return out;
}

std::string unicode_upper(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result, and so the hashes, independent of the system's language
  // settings.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool only(std::string_view text, char c) {
  return std::all_of(text.begin(), text.end(), [c](char x) { return x == c; });
}

// swap_fields undoes the little-endian storage of the first three UUID fields: bytes 00 11 22 33
// 44 55 66 77 print as 33221100-5544-7766, while the last eight keep their order.
std::string format_uuid(std::span<const uint8_t, 16> in, bool swap_fields) {
  std::array<uint8_t, 16> b;
  std::copy(in.begin(), in.end(), b.begin());
  if (swap_fields) {
    std::reverse(b.begin(), b.begin() + 4);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
  }
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string keep_alphanumeric(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  return out;
}

// Runs of white space become one space, the ends are trimmed and letters go to upper case, so " ab
// 12 " gives "AB 12". Returns nothing for filler that cannot tell machines apart.
std::optional<std::string> normalize_component(std::string_view raw) {
  std::string joined;
  std::string word;
  for (size_t pos = 0; pos < raw.size();) {
    char32_t cp = utf8::next(raw, pos);
    if (utf8::is_white_space(cp)) {
      if (!word.empty()) {
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
      }
    } else {
      utf8::append(word, cp);
    }
  }
  if (!word.empty()) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::string value = unicode_upper(joined);
  // The tests look at ASCII letters and digits alone: "To be filled by O.E.M." reduces to
  // TOBEFILLEDBYOEM and is dropped, as are "00-00" and text with no such characters. The returned
  // value keeps its punctuation.
  std::string key = keep_alphanumeric(value);
  if (key.empty() || only(key, '0') || only(key, 'F')) return std::nullopt;
  if (std::find(kPlaceholders.begin(), kPlaceholders.end(), key) != kPlaceholders.end()) return std::nullopt;
  return value;
}

std::optional<std::string> component_hash(std::string_view name, const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  auto value = normalize_component(*raw);
  if (!value) return std::nullopt;
  // The component name goes into the hash, so equal text in two components gives different hashes.
  return sha256_hex(fmt::format("{}|{}|{}", kLabel, name, *value));
}

HwComponents component_hashes(const RawComponents& raw) {
  return HwComponents{component_hash("sys", raw.sys), component_hash("board", raw.board),
                      component_hash("extra", raw.extra)};
}

std::optional<std::string> fingerprint(const HwComponents& hw) {
  if (!hw.sys && !hw.board && !hw.extra) return std::nullopt;
  // A missing component holds its place as "-", so the position of each hash stays part of the
  // fingerprint.
  auto part = [](const std::optional<std::string>& h) { return h ? *h : std::string("-"); };
  return sha256_hex(fmt::format("{}|fp|{}|{}|{}", kLabel, part(hw.sys), part(hw.board), part(hw.extra)));
}

MachineIdentity identity_from(std::string legacy, const RawComponents& raw) {
  MachineIdentity id;
  id.hw = component_hashes(raw);
  auto fp = fingerprint(id.hw);
  // legacy is copied here and moved from on the next line, so the order must stay.
  id.machine = fp ? *fp : legacy;
  id.legacy = std::move(legacy);
  return id;
}

const MachineIdentity& compute_identity() {
  // A function-local static is initialised once; concurrent first callers wait.
  static const MachineIdentity identity = identity_from(legacy_id(), read_smbios());
  return identity;
}

json::Json identity_json(const MachineIdentity& identity) {
  json::Json out = json::Json::object();
  const HwComponents& hw = identity.hw;
  if (hw.sys || hw.board || hw.extra) {
    json::Json h = json::Json::object();
    if (hw.board) h["board"] = *hw.board;
    if (hw.extra) h["extra"] = *hw.extra;
    if (hw.sys) h["sys"] = *hw.sys;
    out["hw"] = std::move(h);
  }
  // The two are equal when no hardware component was usable, and then machine alone is written.
  if (identity.legacy != identity.machine) out["legacy"] = identity.legacy;
  out["machine"] = identity.machine;
  return out;
}

// The byte at offset is a 1-based string number, with 0 for no string. With the strings "AB", NUL,
// "CD", number 2 gives "CD". Empty strings are not counted.
std::optional<std::string> smbios_string(const SmbiosStructure& s, size_t offset) {
  if (offset >= s.formatted.size()) return std::nullopt;
  unsigned index = s.formatted[offset];
  if (index == 0) return std::nullopt;
  unsigned n = 0;
  size_t start = 0;
  // Runs one step past the end so that the last string counts too, since parse_smbios cuts off its
  // closing NUL.
  for (size_t i = 0; i <= s.strings.size(); ++i) {
    if (i < s.strings.size() && s.strings[i] != 0) continue;
    if (i > start && ++n == index) {
      std::string text = lossy_utf8(s.strings.subspan(start, i - start));
      return std::string(utf8::trim(text));
    }
    start = i + 1;
  }
  return std::nullopt;
}

RawComponents parse_smbios(std::span<const uint8_t> data, uint8_t major, uint8_t minor) {
  // From SMBIOS 2.6 on, the first three UUID fields are stored little-endian.
  const bool swap_uuid = (major == 2 && minor >= 6) || major >= 3;
  RawComponents out;
  std::optional<std::string> system_serial;
  bool processor_seen = false;
  size_t at = 0;
  // at moves to pair + 2 only when both NULs lie inside the data, so it never passes data.size()
  // and the unsigned subtraction cannot wrap.
  while (data.size() - at >= 4) {
    const uint8_t type = data[at];
    const uint8_t length = data[at + 1];
    // The header takes four bytes; with a shorter length, or one past the end, the next structure
    // cannot be found, and what was gathered so far is kept.
    if (length < 4 || length > data.size() - at) break;
    if (type == 127) break;
    // The string set runs from the end of the formatted area to the first
    // NUL pair, or to the last byte when the data ends without one.
    const size_t strings_at = at + length;
    size_t pair = strings_at;
    while (pair + 1 < data.size() && !(data[pair] == 0 && data[pair + 1] == 0)) ++pair;
    const bool has_pair = pair + 1 < data.size();
    const size_t strings_end = has_pair ? pair : data.size();
    SmbiosStructure s{data.subspan(at, length),
                      data.subspan(std::min(strings_at, strings_end), strings_end - std::min(strings_at, strings_end))};

    if (type == 1 && length >= 25) {
      auto uuid = s.formatted.subspan<8, 16>();
      const bool blank = std::all_of(uuid.begin(), uuid.end(), [](uint8_t b) { return b == 0x00; }) ||
                         std::all_of(uuid.begin(), uuid.end(), [](uint8_t b) { return b == 0xFF; });
      // A later type 1 structure replaces the values of an earlier one, whereas board keeps the
      // first usable serial and extra the first processor.
      out.sys = blank ? std::nullopt : std::optional<std::string>(format_uuid(uuid, swap_uuid));
      system_serial = smbios_string(s, 7);
    } else if (type == 2 && length >= 8 && !out.board) {
      auto serial = smbios_string(s, 7);
      if (serial && normalize_component(*serial)) out.board = serial;
    } else if (type == 4 && length >= 17 && !processor_seen) {
      processor_seen = true;
      std::string id;
      // Going from byte 15 down to 8 prints the little-endian processor id high byte first, which
      // matches the EDX-then-EAX order of processor_component.
      for (size_t i = 15; i >= 8; --i) {
        id += kHex[s.formatted[i] >> 4];
        id += kHex[s.formatted[i] & 15];
      }
      out.extra = id + "|" + smbios_string(s, 16).value_or("");
    }
    if (!has_pair) break;
    at = pair + 2;
  }
  // Decided after the loop because a board structure may come after the system one.
  if (!out.board && system_serial && normalize_component(*system_serial)) out.board = system_serial;
  return out;
}

// EDX 0xbfebfbff and EAX 0x000306a9 with an empty name give "bfebfbff000306a9|".
std::string processor_component(uint32_t eax, uint32_t edx, std::string_view name) {
  return fmt::format("{:08x}{:08x}|{}", edx, eax, name);
}

std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
  size_t pos = 0;
  while (pos < cpuinfo.size()) {
    size_t end = cpuinfo.find('\n', pos);
    if (end == std::string_view::npos) end = cpuinfo.size();
    std::string_view line = cpuinfo.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The first matching line wins, and only its first colon splits it, so the name itself may
    // contain colons.
    if (utf8::trim(line.substr(0, colon)) == "model name") return std::string(utf8::trim(line.substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace ravlen::hwid
