// The table between X11 keycodes and the program's key codes.
#include "ravlen/platform/x11_keycodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace ravlen::platform::os {
namespace {

struct Row {
  uint32_t keycode;
  uint32_t vk;
};

// Keycodes of the usual evdev keymap (evdev code + 8).
const std::vector<Row> kRows = {
    {9, 27},     // Escape
    {10, 49},    // 1
    {19, 48},    // 0
    {22, 8},     // BackSpace
    {23, 9},     // Tab
    {24, 81},    // q
    {36, 13},    // Return
    {37, 162},   // Control_L
    {38, 65},    // a
    {49, 192},   // grave
    {50, 160},   // Shift_L
    {51, 220},   // backslash
    {55, 86},    // v
    {62, 161},   // Shift_R
    {63, 106},   // KP_Multiply
    {64, 164},   // Alt_L
    {65, 32},    // space
    {66, 20},    // Caps_Lock
    {67, 112},   // F1
    {77, 144},   // Num_Lock
    {78, 145},   // Scroll_Lock
    {79, 103},   // KP_7
    {90, 96},    // KP_0
    {91, 110},   // KP_Delete
    {94, 226},   // less/greater (ISO key)
    {95, 122},   // F11
    {96, 123},   // F12
    {104, 13},   // KP_Enter
    {105, 163},  // Control_R
    {106, 111},  // KP_Divide
    {107, 44},   // Print
    {108, 165},  // Alt_R, AltGr on AltGr layouts
    {110, 36},   // Home
    {111, 38},   // Up
    {116, 40},   // Down
    {119, 46},   // Delete
    {127, 19},   // Pause
    {133, 91},   // Super_L
    {134, 92},   // Super_R
    {135, 93},   // Menu
    {172, 179},  // XF86AudioPlay
    {191, 124},  // F13
};

TEST(X11Keycodes, KeycodesOfTheUsualKeymap) {
  for (const Row& r : kRows) {
    EXPECT_EQ(virtual_key_of_keycode(r.keycode), r.vk) << "keycode " << r.keycode;
  }
}

TEST(X11Keycodes, BackFromVirtualKeys) {
  EXPECT_EQ(keycodes_of_virtual_key(13), (std::vector<uint8_t>{36, 104}));
  EXPECT_EQ(keycode_of_virtual_key(13), 36);
  EXPECT_EQ(keycodes_of_virtual_key(165), (std::vector<uint8_t>{108}));
  EXPECT_EQ(keycode_of_virtual_key(162), 37);
  EXPECT_TRUE(keycodes_of_virtual_key(0).empty());
  EXPECT_TRUE(keycodes_of_virtual_key(255).empty());
  EXPECT_FALSE(keycode_of_virtual_key(12));  // VK_CLEAR: no key of its own here
}

TEST(X11Keycodes, EveryKeycodeRoundTrips) {
  std::set<uint32_t> codes;
  for (uint32_t kc = 8; kc <= 255; ++kc) {
    uint32_t vk = virtual_key_of_keycode(kc);
    std::vector<uint8_t> back = keycodes_of_virtual_key(vk);
    EXPECT_NE(std::find(back.begin(), back.end(), kc), back.end()) << "keycode " << kc;
    if (vk != 13) {
      EXPECT_TRUE(codes.insert(vk).second) << "two keycodes give " << vk;
    }
  }
}

TEST(X11Keycodes, DummyKeyIsReservedAndNoRealKeyGivesIt) {
  EXPECT_EQ(kDummyKeycode, 8);
  EXPECT_EQ(virtual_key_of_keycode(kDummyKeycode), 232u);
  EXPECT_EQ(keycodes_of_virtual_key(232), (std::vector<uint8_t>{8}));
  for (uint32_t kc = 9; kc <= 255; ++kc) EXPECT_NE(virtual_key_of_keycode(kc), 232u) << kc;
}

TEST(X11Keycodes, KeysWithoutAVirtualKeyStayOutsideItsRange) {
  EXPECT_EQ(virtual_key_of_keycode(92), kUnmappedBase + 92);    // the keymap's level-3 shift
  EXPECT_EQ(virtual_key_of_keycode(248), kUnmappedBase + 248);  // KEY_MICMUTE
  EXPECT_EQ(keycodes_of_virtual_key(kUnmappedBase + 92), (std::vector<uint8_t>{92}));
  // A code that stands for a mapped keycode names no key.
  EXPECT_TRUE(keycodes_of_virtual_key(kUnmappedBase + 108).empty());
  EXPECT_TRUE(keycodes_of_virtual_key(kUnmappedBase + 256).empty());
}

}  // namespace
}  // namespace ravlen::platform::os
