/*
 * Translates keys to and from their names, virtual-key codes and modifier flags. One table, filled
 * from key_table.inc in enum order, serves both directions: a key indexes straight into it, while
 * a name or a code is found by scanning. A code without a row becomes an unknown key that carries
 * the number along. Modifier words have a table of their own, since several words share a flag.
 */
#include "dictation/hotkey/keys.h"

#include <fmt/format.h>

#include <array>

namespace ravlen::hotkey {
namespace {

struct KeyRow {
  Key::Name key;
  std::string_view name;
  uint32_t vk;  // 0: no virtual-key code
};

// Each name is the enumerator's own spelling, so renaming an enumerator also changes the text that
// stored bindings use.
constexpr std::array<KeyRow, Key::kNamedCount> kKeys = {{
#define X(name, vk) {Key::name, #name, vk},
#include "dictation/hotkey/key_table.inc"
#undef X
}};

static_assert(Key::kNamedCount == 105);

// key_name and virtual_key use the enum value as an index, so a row out of place would give one
// key another's name and code. The check stops the build instead.
constexpr bool table_in_enum_order() {
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (static_cast<size_t>(kKeys[i].key) != i) return false;
  }
  return true;
}
static_assert(table_in_enum_order());

struct ModifierWord {
  std::string_view word;
  uint8_t flag;
};

constexpr std::array<ModifierWord, 17> kModifierWords = {{
    {"Ctrl", kCtrl},
    {"Control", kCtrl},
    {"ControlLeft", kCtrl},
    {"ControlRight", kCtrl},
    {"Alt", kAlt},
    {"AltGr", kAlt},
    {"AltLeft", kAlt},
    {"AltRight", kAlt},
    {"Shift", kShift},
    {"ShiftLeft", kShift},
    {"ShiftRight", kShift},
    {"Meta", kMeta},
    {"Win", kMeta},
    {"Cmd", kMeta},
    {"Super", kMeta},
    {"MetaLeft", kMeta},
    {"MetaRight", kMeta},
}};

}  // namespace

std::string key_name(Key key) {
  if (key.is_unknown()) return fmt::format("Unknown({})", key.code());
  return std::string(kKeys[key.name()].name);
}

std::optional<Key> key_by_name(std::string_view name) {
  for (const KeyRow& row : kKeys) {
    if (row.name == name) return Key(row.key);
  }
  return std::nullopt;
}

uint8_t modifier_flag(Key key) {
  switch (key.name()) {
    case Key::ControlLeft:
    case Key::ControlRight:
      return kCtrl;
    case Key::Alt:
    case Key::AltGr:
      return kAlt;
    case Key::ShiftLeft:
    case Key::ShiftRight:
      return kShift;
    case Key::MetaLeft:
    case Key::MetaRight:
      return kMeta;
    default:
      return 0;
  }
}

uint8_t modifier_flags_of(const std::vector<Key>& keys) {
  uint8_t flags = 0;
  // Left and right keys share a bit: ControlLeft, ControlRight and ShiftLeft give 1 | 1 | 4 = 5.
  for (Key k : keys) flags |= modifier_flag(k);
  return flags;
}

std::optional<uint8_t> modifier_bit(std::string_view word) {
  for (const ModifierWord& m : kModifierWords) {
    // The match is exact, including case, and the side is lost: "ControlRight" gives the same flag
    // as "Ctrl".
    if (m.word == word) return m.flag;
  }
  return std::nullopt;
}

std::optional<uint32_t> virtual_key(Key key) {
  if (key.is_unknown()) {
    if (key.code() >= 1 && key.code() <= 254) return key.code();
    return std::nullopt;
  }
  uint32_t vk = kKeys[key.name()].vk;
  if (vk == 0) return std::nullopt;
  return vk;
}

Key key_from_virtual_key(uint32_t vk) {
  // These two codes are answered before the scan, so no table row can claim them.
  if (vk == 13) return Key::Return;
  if (vk == 92) return Key::unknown(92);
  for (const KeyRow& row : kKeys) {
    // Rows without a code hold 0 and must be skipped, or code 0 would match the first of them; it
    // becomes Unknown(0) instead. Where rows share a code, the earliest wins.
    if (row.vk != 0 && row.vk == vk) return row.key;
  }
  return Key::unknown(vk);
}

}  // namespace ravlen::hotkey
