// The keycode table against a real X server's default keymap, and the dummy
// key that the paste worker taps.
// gtest before Xlib: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>
// The extension headers need Xlib's Status macro, which xlib.h then drops.
// clang-format off
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include "xlib.h"
// clang-format on

#include <memory>
#include <vector>

#include "daemons.h"
#include "ravlen/platform/x11_keycodes.h"

namespace ravlen::platform::os {
namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class X11Keymap : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = testing::XvfbServer::start();
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_.emplace(std::move(*server));
    display_.reset(XOpenDisplay(server_->display().c_str()));
    ASSERT_TRUE(display_) << server_->display();
  }
  void TearDown() override {
    display_.reset();
    server_.reset();
  }
  Display* d() { return display_.get(); }

  std::optional<testing::XvfbServer> server_;
  DisplayPtr display_;
};

TEST_F(X11Keymap, KeysymsOfTheDefaultMapGiveTheirVirtualKeys) {
  struct Row {
    KeySym sym;
    uint32_t vk;
  };
  const std::vector<Row> rows = {
      {XK_Escape, 27},      {XK_q, 81},         {XK_v, 86},          {XK_Return, 13},     {XK_KP_Enter, 13},
      {XK_Control_L, 162},  {XK_Control_R, 163}, {XK_Shift_R, 161},  {XK_Alt_L, 164},     {XK_Alt_R, 165},
      {XK_Super_L, 91},     {XK_space, 32},     {XK_F12, 123},       {XK_KP_Divide, 111}, {XK_Print, 44},
      {XK_Pause, 19},       {XK_less, 226},     {XK_grave, 192},     {XK_Num_Lock, 144},  {XK_Delete, 46},
      {XK_BackSpace, 8},    {XK_bracketleft, 219}, {XK_Menu, 93},
  };
  for (const Row& r : rows) {
    KeyCode kc = XKeysymToKeycode(d(), r.sym);
    ASSERT_NE(kc, 0) << XKeysymToString(r.sym);
    EXPECT_EQ(virtual_key_of_keycode(kc), r.vk) << XKeysymToString(r.sym) << " keycode " << int(kc);
  }
  // The right Alt key is keycode 108 whatever it produces.
  EXPECT_EQ(XKeysymToKeycode(d(), XK_Alt_R), 108);
}

TEST_F(X11Keymap, DummyKeycodeHasNoSymbolAndCanBeTapped) {
  int min_kc = 0, max_kc = 0;
  XDisplayKeycodes(d(), &min_kc, &max_kc);
  ASSERT_LE(min_kc, kDummyKeycode);
  for (int group = 0; group < 4; ++group) {
    for (int level = 0; level < 4; ++level) {
      EXPECT_EQ(XkbKeycodeToKeysym(d(), kDummyKeycode, group, level), static_cast<KeySym>(NoSymbol));
    }
  }

  int xi_opcode = 0, event = 0, error = 0;
  ASSERT_TRUE(XQueryExtension(d(), "XInputExtension", &xi_opcode, &event, &error));
  int major = 2, minor = 2;
  ASSERT_EQ(XIQueryVersion(d(), &major, &minor), Success);
  unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
  XIEventMask mask{XIAllMasterDevices, sizeof mask_bits, mask_bits};
  XISetMask(mask_bits, XI_RawKeyPress);
  XISetMask(mask_bits, XI_RawKeyRelease);
  XISelectEvents(d(), DefaultRootWindow(d()), &mask, 1);
  XSync(d(), False);

  ASSERT_TRUE(XTestFakeKeyEvent(d(), kDummyKeycode, True, 0));
  XSync(d(), False);
  char keys[32];
  XQueryKeymap(d(), keys);
  EXPECT_TRUE(keys[kDummyKeycode / 8] & (1 << (kDummyKeycode % 8)));
  ASSERT_TRUE(XTestFakeKeyEvent(d(), kDummyKeycode, False, 0));
  XSync(d(), False);
  XQueryKeymap(d(), keys);
  EXPECT_FALSE(keys[kDummyKeycode / 8] & (1 << (kDummyKeycode % 8)));

  std::vector<std::pair<int, int>> seen;  // (event type, keycode)
  while (XPending(d())) {
    XEvent ev;
    XNextEvent(d(), &ev);
    if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xi_opcode && XGetEventData(d(), &ev.xcookie)) {
      auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
      seen.emplace_back(raw->evtype, raw->detail);
      XFreeEventData(d(), &ev.xcookie);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{XI_RawKeyPress, kDummyKeycode}, {XI_RawKeyRelease, kDummyKeycode}}));
  EXPECT_EQ(virtual_key_of_keycode(kDummyKeycode), kDummyVirtualKey);
}

}  // namespace
}  // namespace ravlen::platform::os
