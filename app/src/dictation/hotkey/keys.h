#pragma once
// Key identities as the keyboard hooks report them, their names, their
// Windows virtual-key codes (the program's own key code space) and the
// modifier keys with their flags.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlen::hotkey {

// One physical key: one of the 105 named keys, or Unknown with its
// virtual-key code.
class Key {
 public:
  enum Name : uint8_t {
#define X(name, vk) name,
#include "dictation/hotkey/key_table.inc"
#undef X
    Unknown,
  };
  static constexpr size_t kNamedCount = Unknown;

  constexpr Key() = default;
  constexpr Key(Name name) : name_(name) {}  // NOLINT: a named key is a Key
  static constexpr Key unknown(uint32_t code) {
    Key k(Unknown);
    k.code_ = code;
    return k;
  }

  constexpr Name name() const { return name_; }
  // The virtual-key code carried by an Unknown key; 0 for named keys.
  constexpr uint32_t code() const { return code_; }
  constexpr bool is_unknown() const { return name_ == Unknown; }

  // Same named key, or both Unknown with the same code.
  constexpr bool operator==(const Key&) const = default;

 private:
  Name name_ = Unknown;
  uint32_t code_ = 0;
};

// The key that the paste worker taps to keep a held Alt or Win key from
// acting on its own: an unassigned virtual-key code that no real key gives.
// The matcher and the key capture ignore it.
inline constexpr Key kDummyKey = Key::unknown(232);

// Modifier flags of a binding.
inline constexpr uint8_t kCtrl = 1;
inline constexpr uint8_t kAlt = 2;
inline constexpr uint8_t kShift = 4;
inline constexpr uint8_t kMeta = 8;

// The key's name from the key-name table; "Unknown(<code>)" for Unknown.
std::string key_name(Key key);
// The named key with exactly this name (case-sensitive); none otherwise.
std::optional<Key> key_by_name(std::string_view name);

// The modifier flag that a modifier key stands for (Ctrl for ControlLeft and
// ControlRight, Alt for Alt and AltGr, Shift, Meta); 0 for every other key.
uint8_t modifier_flag(Key key);
inline bool is_modifier(Key key) { return modifier_flag(key) != 0; }
// The union of the modifier flags of these keys.
uint8_t modifier_flags_of(const std::vector<Key>& keys);
// The modifier flag of one word of a stored binding text ("Ctrl", "Control",
// "AltGr", "Win", "Cmd", ...); none for any other word.
std::optional<uint8_t> modifier_bit(std::string_view word);

// The Windows virtual-key code of a key; none for Function and for Unknown
// codes outside 1..254.
std::optional<uint32_t> virtual_key(Key key);
// The key that the hooks report for a virtual-key code: 13 is Return (never
// KpReturn), 92 is Unknown 92 (the right Win key never arrives as MetaRight),
// a code of no named key is Unknown with that code.
Key key_from_virtual_key(uint32_t vk);

}  // namespace ravlen::hotkey
