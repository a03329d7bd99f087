// Machine identity: the SMBIOS walk over crafted tables, component
// normalisation, the hashes and the identity JSON to the byte.
#include "ravlen/hwid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "test_support.h"

namespace ravlen::hwid {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds raw SMBIOS bytes: raw() appends bytes, text() a string and its NUL.
struct Table {
  // The builders return a reference to the same Table, so `.bytes` at the end of a chain copies
  // the vector out before the temporary Table dies. Binding a reference to it instead would leave
  // it dangling.
  Bytes bytes;
  Table& raw(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  Table& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    bytes.push_back(0);
    return *this;
  }
  // One structure: header (type, length, handle 0), the fields after the
  // header, then its strings and the closing NUL pair.
  Table& structure(uint8_t type, const Bytes& fields, const std::vector<std::string>& strings = {}) {
    bytes.push_back(type);
    // The length byte covers the 4 header bytes and the fields but not the strings: 23 field bytes
    // give 27 (0x1b). It is one byte wide, so more than 251 field bytes would wrap.
    bytes.push_back(static_cast<uint8_t>(4 + fields.size()));
    raw({0, 0});
    bytes.insert(bytes.end(), fields.begin(), fields.end());
    for (const auto& s : strings) text(s);
    // The string set has to end in two NULs. After a string, its own NUL is the first of them;
    // without strings that first one must be added here.
    if (strings.empty()) bytes.push_back(0);
    bytes.push_back(0);
    return *this;
  }
  // Type 127 is the SMBIOS end-of-table structure: a bare 4-byte header and the NUL pair, six
  // bytes in all.
  Table& end() { return structure(127, {}); }
};

// Each byte equals its own position, so the printed UUID shows directly which bytes were
// reordered.
const Bytes kUuid = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

// Type 1 fields after the header: manufacturer, product, version, serial, UUID, wake-up, SKU, family.
Bytes system_fields(const Bytes& uuid, uint8_t serial_index) {
  Bytes f = uuid;
  // These four bytes put the serial's string index at structure offset 7 and the UUID at offsets 8
  // to 23. With the three bytes added below and the header, the structure is 27 bytes long.
  f.insert(f.begin(), {1, 2, 0, serial_index});
  f.insert(f.end(), {6, 0, 0});
  return f;
}
// Type 2 fields: manufacturer, product, version, serial, asset tag, features,
// location, chassis handle, board type, handle count.
Bytes board_fields(uint8_t serial_index) { return {1, 2, 0, serial_index, 0, 0, 0, 0, 0, 0x0a, 0}; }
// Type 4 fields of `size` bytes (at least 13): socket, type, family,
// manufacturer, processor id (8 bytes), version, then zeros.
Bytes processor_fields(const Bytes& id, uint8_t version_index, size_t size = 22) {
  Bytes f = id;
  f.insert(f.begin(), {1, 3, 0xc6, 2});
  f.push_back(version_index);
  // Pads with zeros or cuts, whichever `size` asks for. It does not count the header: 13 gives a
  // 17-byte structure whose last byte, offset 16, is the version index; 12 cuts that index off.
  f.resize(size, 0);
  return f;
}
// Two little-endian 32-bit words: 0x000806e9, then 0xbfebfbff. The component text prints the
// second word first, hence "bfebfbff000806e9".
const Bytes kProcessorId = {0xe9, 0x06, 0x08, 0x00, 0xff, 0xfb, 0xeb, 0xbf};

// A firmware table as a desktop board writes it: the system UUID and serial,
// a baseboard whose serial is the vendor's placeholder, one processor.
const Bytes kFirmwareTable = Table()
    .raw({0x01, 0x1b, 0x01, 0x00, 0x01, 0x02, 0x00, 0x03})
    .raw({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f})
    .raw({0x06, 0x00, 0x00})
    .text("Pelican Labs").text("Desk 7").text("SN-4242 X").raw({0x00})
    .raw({0x02, 0x0f, 0x02, 0x00, 0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00})
    .text("Pelican Labs").text("Board").text("To be filled by O.E.M.").raw({0x00})
    .raw({0x04, 0x1a, 0x04, 0x00, 0x01, 0x03, 0xc6, 0x02})
    .raw({0xe9, 0x06, 0x08, 0x00, 0xff, 0xfb, 0xeb, 0xbf})
    .raw({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x04})
    .text("CPU 0").text("Intel(R) Corporation").text("Intel(R) Core(TM) i7").raw({0x00})
    .raw({0x7f, 0x04, 0x7f, 0x00, 0x00, 0x00})
    .bytes;

// Hashes worked out independently (Python hashlib) for the label "amber-pelican-hw/1".
constexpr const char* kSysHash = "bf468eca9a3dcb9bd884e2f7818b47295f4685dc2f6c6e2a784079491ddd21bb";
// Hash of the normalised "SN-4242 X", which is the system serial of the table above, because its
// board serial is a placeholder.
constexpr const char* kBoardHash = "0632dd7874b2828301d9cf535a25bed328bc5e0777f4ccb600a73f21b08fac39";
constexpr const char* kExtraHash = "af6e850f2db50d1204e6b03e4cc05c09b1fb3da8fc6d6fddc7b0c1c1b4a54066";
// The machine id when all three component hashes are present.
constexpr const char* kFingerprint = "c3004d203c0cc8ad58c37e72beeb18c3697c1267930f37d91bacfe59a23f7e6f";
// The machine id when only `extra` is present. It differs from kFingerprint although the `extra`
// hash is the same, so a machine that loses a component also changes its id.
constexpr const char* kExtraOnlyFingerprint = "6b11d5b1b90e8094928e10cca88709ae62f508e2d48a1e9584902bf3642d585d";
// SHA-256 of "0123456789abcdef0123456789abcdef" and of "unknown".
constexpr const char* kLegacy = "3eb1bd439947eb762998e566ccc2e099c791118b2f40579cc4f7da2b5061b7f9";
// What legacy_id() gives when its file cannot be read.
constexpr const char* kUnknownLegacy = "b23a6a8439c0dde5515893e7c90c1e3233b8616e634470f20dc4928bcf3609bc";

// Takes one table through every stage: parsing, hashing, combining with the legacy id and writing
// the JSON. The later tests take the stages one by one.
TEST(HwidTest, FirmwareTableGivesComponentsHashesAndIdentityJson) {
  // The version decides how the UUID is printed; from 2.6 on, its first three fields are read as
  // little-endian.
  RawComponents raw = parse_smbios(kFirmwareTable, 2, 6);
  EXPECT_EQ(raw.sys, "03020100-0504-0706-0809-0a0b0c0d0e0f");
  EXPECT_EQ(raw.board, "SN-4242 X");  // the baseboard's placeholder gives way to the system serial
  EXPECT_EQ(raw.extra, "bfebfbff000806e9|Intel(R) Core(TM) i7");

  EXPECT_EQ(component_hashes(raw), (HwComponents{kSysHash, kBoardHash, kExtraHash}));

  testing::TempDir dir;
  // The file ends in a newline but kLegacy is the hash of the 32 digits alone, so legacy_id() has
  // to strip it before hashing.
  std::ofstream(dir / "machine-id") << "0123456789abcdef0123456789abcdef\n";
  MachineIdentity id = identity_from(legacy_id(dir / "machine-id"), raw);
  EXPECT_EQ(id.legacy, kLegacy);
  EXPECT_EQ(id.machine, kFingerprint);
  // Compared as text, so key order and spacing count too: keys are in alphabetical order at both
  // levels. The doubled braces are fmt escapes for single ones.
  EXPECT_EQ(json::dump(identity_json(id)),
            fmt::format(R"({{"hw":{{"board":"{}","extra":"{}","sys":"{}"}},"legacy":"{}","machine":"{}"}})",
                        kBoardHash, kExtraHash, kSysHash, kLegacy, kFingerprint));
}

TEST(HwidTest, IdentityWithoutComponentsIsTheLegacyIdAlone) {
  // With no component there is nothing to fingerprint, so `machine` falls back to the legacy id,
  // and the JSON leaves out both `hw` and `legacy`.
  MachineIdentity none = identity_from(kLegacy, RawComponents{});
  EXPECT_EQ(none.machine, kLegacy);
  EXPECT_EQ(json::dump(identity_json(none)), fmt::format(R"({{"machine":"{}"}})", kLegacy));

  // Placeholders count as missing.
  MachineIdentity placeholders = identity_from(kLegacy, RawComponents{std::nullopt, "Default string", "  "});
  // "Default string" is a known filler text, and two spaces normalise to nothing, so this must
  // give the same JSON as no components at all.
  EXPECT_EQ(json::dump(identity_json(placeholders)), fmt::format(R"({{"machine":"{}"}})", kLegacy));

  MachineIdentity extra_only =
      identity_from(kLegacy, RawComponents{std::nullopt, std::nullopt, "bfebfbff000806e9|Intel(R) Core(TM) i7"});
  EXPECT_EQ(extra_only.machine, kExtraOnlyFingerprint);
  // One usable component is enough for a fingerprint. `hw` then lists only that component, and
  // `legacy` appears because `machine` no longer equals it.
  EXPECT_EQ(json::dump(identity_json(extra_only)),
            fmt::format(R"({{"hw":{{"extra":"{}"}},"legacy":"{}","machine":"{}"}})", kExtraHash, kLegacy,
                        kExtraOnlyFingerprint));
}

TEST(HwidTest, LegacyIdFromTheMachineIdFile) {
  testing::TempDir dir;
  constexpr char padded[] = " 0123456789abcdef0123456789abcdef\n\0\0";
  // The length is passed explicitly because the text holds NULs. The `- 1` leaves out only the
  // terminator the compiler adds, so the leading space, the newline and the written NULs all reach
  // the file and must be stripped.
  std::ofstream(dir / "padded", std::ios::binary).write(padded, sizeof padded - 1);
  EXPECT_EQ(legacy_id(dir / "padded"), kLegacy);
  // A missing file is no error: the word "unknown" is hashed in its place, so the legacy id is
  // still 64 hex digits.
  EXPECT_EQ(legacy_id(dir / "missing"), kUnknownLegacy);
  EXPECT_EQ(sha256_hex("unknown"), kUnknownLegacy);
}

TEST(HwidTest, UuidByteOrderFollowsTheVersionAndBlankUuidsAreMissing) {
  struct Case {
    Bytes uuid;
    uint8_t major, minor;
    // The expected UUID text, or nullopt where the UUID counts as missing.
    std::optional<std::string> sys;
  };
  // From 2.6 on, bytes 00 01 02 03 print as 03020100, 04 05 as 0504 and 06 07 as 0706, while the
  // last eight stay in order; 2.5 prints all sixteen in order. The 3.0 row shows that major and
  // minor are compared together, since a minor of 0 alone would look older than 6.
  const Case cases[] = {
      {kUuid, 2, 6, "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {kUuid, 2, 7, "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {kUuid, 3, 0, "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {kUuid, 2, 5, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
      {Bytes(16, 0xff), 2, 8, std::nullopt},
      {Bytes(16, 0x00), 2, 8, std::nullopt},
  };
  for (const auto& c : cases) {
    // Serial index 0 means "no string", so the structure needs no string set and only the UUID is
    // under test.
    Bytes t = Table().structure(1, system_fields(c.uuid, 0)).end().bytes;
    EXPECT_EQ(parse_smbios(t, c.major, c.minor).sys, c.sys) << int(c.major) << "." << int(c.minor);
  }
  // The hashed value is the upper-case form.
  EXPECT_EQ(component_hash("sys", "03020100-0504-0706-0809-0a0b0c0d0e0f"), kSysHash);

  // A system structure shorter than 25 bytes carries no UUID; a later one replaces an earlier one.
  Bytes short_system = system_fields(kUuid, 1);
  // 20 field bytes and the header make 24. The UUID would still fit, as it ends at offset 23, so
  // it is the 25-byte minimum that rejects it. The serial "SERIAL-1" is dropped with it: the
  // expected result has no board either.
  short_system.resize(20);
  EXPECT_EQ(parse_smbios(Table().structure(1, short_system, {"SERIAL-1"}).end().bytes, 2, 8), RawComponents{});
  Bytes twice = Table()
                    .structure(1, system_fields(kUuid, 1), {"FIRST-1"})
                    .structure(1, system_fields(Bytes(16, 0xff), 0))
                    .end()
                    .bytes;
  // The second system structure has a blank UUID and no serial, yet nothing of the first survives:
  // the later structure replaces the earlier one whole, and the two are not merged.
  EXPECT_EQ(parse_smbios(twice, 2, 8), RawComponents{});
}

TEST(HwidTest, BoardSerialChoice) {
  struct Case {
    const char* name;
    Bytes table;
    std::optional<std::string> board;
  };
  // The first baseboard serial that is not a placeholder wins, then the system serial, then
  // nothing. The order of types 1 and 2 in the table does not matter, so the choice can only be
  // made after the walk. The short board is 7 bytes long and so has no serial index at offset 7.
  const Case cases[] = {
      {"board serial first",
       Table().structure(1, system_fields(kUuid, 1), {"SYS-1"}).structure(2, board_fields(1), {" BRD-1 "}).end().bytes,
       "BRD-1"},
      {"second board after a placeholder",
       Table()
           .structure(2, board_fields(1), {"Default string"})
           .structure(2, board_fields(1), {"BRD-2"})
           .structure(2, board_fields(1), {"BRD-3"})
           .end()
           .bytes,
       "BRD-2"},
      {"system serial when boards have none",
       Table().structure(2, board_fields(0)).structure(1, system_fields(kUuid, 1), {"SYS-1"}).end().bytes, "SYS-1"},
      {"both placeholders",
       Table().structure(1, system_fields(kUuid, 1), {"System Serial Number"}).structure(2, board_fields(1), {"N/A"})
           .end().bytes,
       std::nullopt},
      {"board structure too short", Table().structure(2, {1, 2, 0}, {"BRD-1"}).end().bytes, std::nullopt},
      {"index past the last string", Table().structure(2, board_fields(4), {"a", "b", "BRD-1"}).end().bytes,
       std::nullopt},
  };
  // The version only affects the UUID, so one value serves all rows here.
  for (const auto& c : cases) EXPECT_EQ(parse_smbios(c.table, 3, 0).board, c.board) << c.name;
}

TEST(HwidTest, ProcessorComponent) {
  // The first processor structure of at least 17 bytes counts; shorter ones are skipped.
  Bytes t = Table()
                .structure(4, processor_fields({1, 2, 3, 4, 5, 6, 7, 8}, 1, 12), {"Short"})
                .structure(4, processor_fields(kProcessorId, 2, 13), {"CPU 0", " Intel(R) Core(TM) i7 "})
                .structure(4, processor_fields({1, 2, 3, 4, 5, 6, 7, 8}, 1), {"Second"})
                .end()
                .bytes;
  // The three structures are 16, 17 and 26 bytes long. The first is skipped as too short, the
  // second is just long enough, and the third is ignored because a processor was already found.
  RawComponents raw = parse_smbios(t, 3, 0);
  EXPECT_EQ(raw.extra, "bfebfbff000806e9|Intel(R) Core(TM) i7");
  // The component keeps the firmware's letter case; upper-casing belongs to normalisation, which
  // comes before hashing.
  EXPECT_EQ(normalize_component(*raw.extra), "BFEBFBFF000806E9|INTEL(R) CORE(TM) I7");

  // Without a version string the id stands alone.
  EXPECT_EQ(parse_smbios(Table().structure(4, processor_fields(kProcessorId, 0)).end().bytes, 3, 0).extra,
            "bfebfbff000806e9|");

  // CPUID leaf 1 gives the same component as the firmware's processor structure.
  EXPECT_EQ(processor_component(0x000806e9, 0xbfebfbff, "Intel(R) Core(TM) i7"),
            "bfebfbff000806e9|Intel(R) Core(TM) i7");
  // The key is matched despite the tab before the colon, and the value loses its trailing space.
  // Other lines are passed over.
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13 \nflags: x\n"),
            "AMD EPYC 7B13");
  // Some processors' cpuinfo has no "model name" line; the result is then nullopt, not an empty
  // string.
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nCPU part\t: 0xd0c\n"), std::nullopt);
#if defined(__x86_64__) || defined(__i386__)
  // The CPUID instruction exists only on x86, so this part is compiled only there. The values
  // depend on the machine running the test, so only the shape is checked.
  auto cpu = cpu_processor_component();
  ASSERT_TRUE(cpu.has_value());
  // Must stop the test on failure, because the index 16 below is valid only in a longer string.
  ASSERT_GT(cpu->size(), 16u);
  // The first character that is not a lower-case hex digit sits at 16, so the two 32-bit words are
  // printed with their leading zeros.
  EXPECT_EQ(cpu->find_first_not_of("0123456789abcdef"), 16u) << *cpu;
  EXPECT_EQ((*cpu)[16], '|') << *cpu;
#endif
}

TEST(HwidTest, WalkStopsAtTheEndMarkerAndAtBrokenStructures) {
  struct Case {
    const char* name;
    Bytes table;
    RawComponents expected;
  };
  // An intact board placed after the damaged part. If the walk went on, its "BRD-1" would show up,
  // so an empty result proves that the walk stopped.
  const Bytes board = Table().structure(2, board_fields(1), {"BRD-1"}).bytes;
  // `first` is taken by value because it is extended and returned; `board` itself stays unchanged
  // for the next row.
  auto then = [&](Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
  };
  // A length below 4 could not even cover the header, and 0x0f promises 15 bytes where only 5
  // exist, so both end the walk. A string set cut off before its second NUL still counts: "BRD-9"
  // is read, and the walk then has nothing left.
  const Case cases[] = {
      {"after the end marker", then(Table().end().bytes, board), {}},
      {"length below 4", then(Table().raw({0x02, 0x03, 0x00, 0x00, 0x00, 0x00}).bytes, board), {}},
      {"formatted area past the end", Table().raw({0x02, 0x0f, 0x00, 0x00, 0x01}).bytes, {}},
      {"no closing NUL pair", Table().raw({0x02, 0x0b, 0, 0, 1, 2, 0, 1, 0, 0, 0}).text("BRD-9").bytes,
       {std::nullopt, "BRD-9", std::nullopt}},
      {"an unknown type is skipped", then(Table().structure(0x88, {1, 2, 3}, {"x", "y"}).bytes, board),
       {std::nullopt, "BRD-1", std::nullopt}},
      {"fewer than 4 bytes", Bytes{0x02, 0x0f}, {}},
      {"empty", Bytes{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_smbios(c.table, 3, 0), c.expected) << c.name;
}

TEST(HwidTest, EveryTruncationOfTheTableStaysWithinIt) {
  // Each cut copy lives in its own allocation, so a read past its end shows
  // under the address sanitizer; the system structure is whole from 27 bytes on.
  for (size_t n = 0; n <= kFirmwareTable.size(); ++n) {
    // The loop runs up to and including the full size, so both the empty table and the uncut one
    // are covered.
    Bytes cut(kFirmwareTable.begin(), kFirmwareTable.begin() + static_cast<std::ptrdiff_t>(n));
    RawComponents raw = parse_smbios(cut, 2, 6);
    // 27 is 8 bytes up to the UUID, 16 of UUID and 3 after it. Cuts at 25 and 26 hold the whole
    // UUID but still fail, because the length byte says 27 and the formatted area would run past
    // the end. The strings are not needed for the UUID, so losing them changes nothing here.
    EXPECT_EQ(raw.sys.has_value(), n >= 27) << n;
  }
}

TEST(HwidTest, SmbiosStringsAreCountedAmongNonEmptyOnesDecodedAndTrimmed) {
  // Offsets 4 to 7 hold the string indices 1, 2, 0 and 3; smbios_string() takes the offset, not
  // the index.
  const uint8_t formatted[] = {2, 8, 0, 0, 1, 2, 0, 3};
  constexpr char kSet[] = "\0Vendor\0  \xff Board \t\0Third";
  // The size must be given: the set begins with a NUL, so building the string from the pointer
  // alone would give an empty one.
  const std::string set(kSet, sizeof kSet - 1);
  // The structure only views these bytes, so `formatted` and `set` must outlive it.
  SmbiosStructure s{formatted, std::span(reinterpret_cast<const uint8_t*>(set.data()), set.size())};
  EXPECT_EQ(smbios_string(s, 4), "Vendor");
  // The byte 0xff is not valid UTF-8 and becomes U+FFFD (ef bf bd). Spaces and the tab around the
  // text are trimmed.
  EXPECT_EQ(smbios_string(s, 5), "\xEF\xBF\xBD Board");
  EXPECT_EQ(smbios_string(s, 6), std::nullopt);  // index 0
  // The last string has no closing NUL, so the end of the set ends it.
  EXPECT_EQ(smbios_string(s, 7), "Third");
  EXPECT_EQ(smbios_string(s, 8), std::nullopt);  // past the formatted area
  const uint8_t four[] = {2, 8, 0, 0, 4};
  // Index 4 asks for a fourth string, but only three are non-empty; the empty one at the front is
  // not counted.
  EXPECT_EQ(smbios_string(SmbiosStructure{four, s.strings}, 4), std::nullopt);
}

TEST(HwidTest, NormalizeComponent) {
  // Runs of white space, no-break spaces included, become one space, the ends are trimmed and
  // letters are upper-cased by Unicode rules (ß gives SS). Rejected are known filler texts,
  // counting digits, one character repeated whatever the separators ("00-00"), and text without
  // letters or digits. "0F" and "NA1" stay, so merely resembling a placeholder is not enough.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  ab  12 ", "AB 12"},
      {"a\tb\u00A0c\n", "A B C"},
      {"Straße 5", "STRASSE 5"},
      {"ser-01é", "SER-01É"},
      {"To be filled by O.E.M.", std::nullopt},
      {"Default string", std::nullopt},
      {"N/A", std::nullopt},
      {"o.e.m.", std::nullopt},
      {"None", std::nullopt},
      {"Not Specified", std::nullopt},
      {"System Serial Number", std::nullopt},
      {"Base Board Serial Number", std::nullopt},
      {"123456789", std::nullopt},
      {"0123456789", std::nullopt},
      {"xxxxxxxxxx", std::nullopt},
      {"0000000000", std::nullopt},
      {"00-00", std::nullopt},
      {"FFFFFFFF", std::nullopt},
      {"ffff ffff", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-- ..", std::nullopt},
      {"0F", "0F"},
      {"NA1", "NA1"},
  };
  for (const auto& [raw, expected] : cases) EXPECT_EQ(normalize_component(raw), expected) << raw;
  // Only ASCII letters and digits are kept, in their own case; é is dropped, not turned into e.
  EXPECT_EQ(keep_alphanumeric("a-B_1 é9"), "aB19");
  EXPECT_EQ(component_hash("board", std::nullopt), std::nullopt);
  EXPECT_EQ(component_hash("board", "0000"), std::nullopt);
  // Normalisation runs before hashing, so extra spaces do not change the hash.
  EXPECT_EQ(component_hash("board", "  SN-4242   X "), kBoardHash);
  EXPECT_EQ(fingerprint(HwComponents{}), std::nullopt);
}

TEST(HwidTest, EntryPointsGiveTheVersion) {
  const Bytes table = Table().structure(1, system_fields(kUuid, 0)).end().bytes;
  // Each anchor keeps its version elsewhere: `_SM3_` has major and minor at offsets 7 and 8 (3.0),
  // `_SM_` at 6 and 7 (2.5), and `_DMI_` packs both into the byte at 14, where 0x26 means 2.6.
  Bytes sm3 = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 0, 0, 1, 0};
  Bytes sm2 = {'_', 'S', 'M', '_', 0, 0x1f, 2, 5, 0, 0};
  Bytes dmi = {'_', 'D', 'M', 'I', '_', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x26};
  // The UUID's byte order reveals which version was read, so comparing `sys` is enough to check
  // the entry point.
  const std::string swapped = "03020100-0504-0706-0809-0a0b0c0d0e0f";
  const std::string plain = "00010203-0405-0607-0809-0a0b0c0d0e0f";
  EXPECT_EQ(smbios_from_entry_point(sm3, table).sys, swapped);
  EXPECT_EQ(smbios_from_entry_point(sm2, table).sys, plain);
  EXPECT_EQ(smbios_from_entry_point(dmi, table).sys, swapped);
  // The table itself is good here; the unknown anchor alone makes the result empty.
  EXPECT_EQ(smbios_from_entry_point(Bytes{'_', 'X', 'X', '_', 0, 0, 3, 0}, table), RawComponents{});
  EXPECT_EQ(smbios_from_entry_point(sm3, Bytes{}), RawComponents{});
  Bytes oversized = table;
  // One byte more than 1 MiB. The front is still a valid table, so the empty result comes from the
  // size limit.
  oversized.resize(1024 * 1024 + 1, 0);
  EXPECT_EQ(smbios_from_entry_point(sm3, oversized), RawComponents{});

  testing::TempDir dir;
  std::ofstream(dir / "smbios_entry_point", std::ios::binary).write(reinterpret_cast<const char*>(sm3.data()), 12);
  std::ofstream(dir / "DMI", std::ios::binary)
      .write(reinterpret_cast<const char*>(kFirmwareTable.data()), static_cast<std::streamsize>(kFirmwareTable.size()));
  // The expected value uses 3.0 because that is what the `_SM3_` file in the folder says.
  EXPECT_EQ(read_smbios_tables(dir.path()), parse_smbios(kFirmwareTable, 3, 0));
  EXPECT_EQ(read_smbios_tables(dir / "absent"), RawComponents{});
}

TEST(HwidTest, IdentityIsComputedOnceForEveryCaller) {
  // Sized before the threads start, and each thread writes only its own slot, so the vector needs
  // no lock. `i` is captured by value because the loop goes on changing it.
  std::vector<const MachineIdentity*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &compute_identity(); });
  for (auto& t : threads) t.join();
  // Equal addresses mean that all callers share one object, not merely equal values.
  for (auto* p : seen) EXPECT_EQ(p, &compute_identity());
  const MachineIdentity& id = compute_identity();
  EXPECT_EQ(id.legacy, legacy_id());
  // A SHA-256 in hex is 64 digits, so this holds whether the machine gave any components or fell
  // back to the legacy id.
  EXPECT_EQ(id.machine.size(), 64u);
}

}  // namespace
}  // namespace ravlen::hwid
