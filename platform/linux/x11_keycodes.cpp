#include "ravlen/platform/x11_keycodes.h"

#include <array>

namespace ravlen::platform::os {
namespace {

struct KeyRow {
  uint16_t evdev;  // Linux input event code; the X11 keycode is evdev + 8
  uint8_t vk;      // Windows virtual-key code
};

constexpr uint32_t kEvdevOffset = 8;

// The keys of a PC keyboard, and the extra keys that Windows gives
// virtual-key codes of their own (menu, browser, media, volume, F13-F24).
constexpr std::array kKeys = std::to_array<KeyRow>({
    {1, 27},     // Esc
    {2, 49},     // 1
    {3, 50},     // 2
    {4, 51},     // 3
    {5, 52},     // 4
    {6, 53},     // 5
    {7, 54},     // 6
    {8, 55},     // 7
    {9, 56},     // 8
    {10, 57},    // 9
    {11, 48},    // 0
    {12, 189},   // minus
    {13, 187},   // equal
    {14, 8},     // Backspace
    {15, 9},     // Tab
    {16, 81},    // Q
    {17, 87},    // W
    {18, 69},    // E
    {19, 82},    // R
    {20, 84},    // T
    {21, 89},    // Y
    {22, 85},    // U
    {23, 73},    // I
    {24, 79},    // O
    {25, 80},    // P
    {26, 219},   // left bracket
    {27, 221},   // right bracket
    {28, 13},    // Enter
    {29, 162},   // left Ctrl
    {30, 65},    // A
    {31, 83},    // S
    {32, 68},    // D
    {33, 70},    // F
    {34, 71},    // G
    {35, 72},    // H
    {36, 74},    // J
    {37, 75},    // K
    {38, 76},    // L
    {39, 186},   // semicolon
    {40, 222},   // apostrophe
    {41, 192},   // grave
    {42, 160},   // left Shift
    {43, 220},   // backslash
    {44, 90},    // Z
    {45, 88},    // X
    {46, 67},    // C
    {47, 86},    // V
    {48, 66},    // B
    {49, 78},    // N
    {50, 77},    // M
    {51, 188},   // comma
    {52, 190},   // dot
    {53, 191},   // slash
    {54, 161},   // right Shift
    {55, 106},   // keypad *
    {56, 164},   // left Alt
    {57, 32},    // Space
    {58, 20},    // Caps Lock
    {59, 112},   // F1
    {60, 113},   // F2
    {61, 114},   // F3
    {62, 115},   // F4
    {63, 116},   // F5
    {64, 117},   // F6
    {65, 118},   // F7
    {66, 119},   // F8
    {67, 120},   // F9
    {68, 121},   // F10
    {69, 144},   // Num Lock
    {70, 145},   // Scroll Lock
    {71, 103},   // keypad 7
    {72, 104},   // keypad 8
    {73, 105},   // keypad 9
    {74, 109},   // keypad -
    {75, 100},   // keypad 4
    {76, 101},   // keypad 5
    {77, 102},   // keypad 6
    {78, 107},   // keypad +
    {79, 97},    // keypad 1
    {80, 98},    // keypad 2
    {81, 99},    // keypad 3
    {82, 96},    // keypad 0
    {83, 110},   // keypad Del
    {86, 226},   // the extra key beside left Shift (ISO keyboards)
    {87, 122},   // F11
    {88, 123},   // F12
    {96, 13},    // keypad Enter
    {97, 163},   // right Ctrl
    {98, 111},   // keypad /
    {99, 44},    // Print Screen
    {100, 165},  // right Alt (AltGr)
    {102, 36},   // Home
    {103, 38},   // Up
    {104, 33},   // Page Up
    {105, 37},   // Left
    {106, 39},   // Right
    {107, 35},   // End
    {108, 40},   // Down
    {109, 34},   // Page Down
    {110, 45},   // Insert
    {111, 46},   // Delete
    {113, 173},  // volume mute
    {114, 174},  // volume down
    {115, 175},  // volume up
    {119, 19},   // Pause
    {125, 91},   // left Win
    {126, 92},   // right Win
    {127, 93},   // Menu
    {128, 169},  // browser stop
    {140, 183},  // calculator (launch app 2)
    {142, 95},   // sleep
    {155, 180},  // mail
    {156, 171},  // browser favourites
    {157, 182},  // my computer (launch app 1)
    {158, 166},  // browser back
    {159, 167},  // browser forward
    {163, 176},  // next track
    {164, 179},  // play/pause
    {165, 177},  // previous track
    {166, 178},  // stop
    {172, 172},  // browser home
    {173, 168},  // browser refresh
    {183, 124},  // F13
    {184, 125},  // F14
    {185, 126},  // F15
    {186, 127},  // F16
    {187, 128},  // F17
    {188, 129},  // F18
    {189, 130},  // F19
    {190, 131},  // F20
    {191, 132},  // F21
    {192, 133},  // F22
    {193, 134},  // F23
    {194, 135},  // F24
    {217, 170},  // search
    {226, 181},  // media select
});

constexpr bool evdev_ascending() {
  for (size_t i = 1; i < kKeys.size(); ++i) {
    if (kKeys[i - 1].evdev >= kKeys[i].evdev) return false;
  }
  return true;
}
static_assert(evdev_ascending());

constexpr bool dummy_unused() {
  for (const KeyRow& row : kKeys) {
    if (row.vk == kDummyVirtualKey || row.evdev + kEvdevOffset == kDummyKeycode) return false;
  }
  return true;
}
static_assert(dummy_unused());

}  // namespace

uint32_t virtual_key_of_keycode(uint32_t keycode) {
  if (keycode == kDummyKeycode) return kDummyVirtualKey;
  for (const KeyRow& row : kKeys) {
    if (row.evdev + kEvdevOffset == keycode) return row.vk;
  }
  return kUnmappedBase + keycode;
}

std::vector<uint8_t> keycodes_of_virtual_key(uint32_t virtual_key) {
  std::vector<uint8_t> out;
  if (virtual_key == kDummyVirtualKey) {
    out.push_back(kDummyKeycode);
    return out;
  }
  if (virtual_key >= kUnmappedBase) {
    uint32_t keycode = virtual_key - kUnmappedBase;
    // Only keycodes that the table does not claim come back this way.
    if (keycode >= 8 && keycode <= 255 && virtual_key_of_keycode(keycode) == virtual_key) {
      out.push_back(static_cast<uint8_t>(keycode));
    }
    return out;
  }
  for (const KeyRow& row : kKeys) {
    if (row.vk == virtual_key) out.push_back(static_cast<uint8_t>(row.evdev + kEvdevOffset));
  }
  return out;
}

std::optional<uint8_t> keycode_of_virtual_key(uint32_t virtual_key) {
  std::vector<uint8_t> all = keycodes_of_virtual_key(virtual_key);
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace ravlen::platform::os
