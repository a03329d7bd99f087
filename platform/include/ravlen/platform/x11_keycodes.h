#pragma once
// The translation between X11 keycodes and the program's own key codes (the
// Windows virtual-key codes), for the key hooks, the key state and the key
// injector on X11. Keycodes are physical (evdev code + 8, the same for every
// layout), so the right Alt key is keycode 108 whatever symbol it produces.
#include <cstdint>
#include <optional>
#include <vector>

namespace ravlen::platform::os {

// The key the paste worker taps to keep a held Alt or Win key from acting on
// its own. Keycode 8 is evdev code 0 (KEY_RESERVED), which the kernel never
// delivers and the keymap names no key for, so no real key produces it. It
// stands for the virtual-key code 232 that Windows leaves unassigned.
inline constexpr uint8_t kDummyKeycode = 8;
inline constexpr uint32_t kDummyVirtualKey = 232;

// Keycodes without a virtual-key code of their own are reported as
// kUnmappedBase + keycode, outside the virtual-key range 1..254.
inline constexpr uint32_t kUnmappedBase = 0x100;

// The program's key code for an X11 keycode (8..255): the virtual-key code of
// the physical key, kDummyVirtualKey for kDummyKeycode, otherwise
// kUnmappedBase + keycode. Both Enter keys give 13, as on Windows.
uint32_t virtual_key_of_keycode(uint32_t keycode);

// Every keycode whose key has this code (13 gives both Enter keys), in
// ascending order; empty when no key has it.
std::vector<uint8_t> keycodes_of_virtual_key(uint32_t virtual_key);

// The keycode to send for a virtual-key code (the main Enter key for 13);
// none when no key has it.
std::optional<uint8_t> keycode_of_virtual_key(uint32_t virtual_key);

}  // namespace ravlen::platform::os
