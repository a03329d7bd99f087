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

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemons.h"
#include "ravlen/platform/x11_keycodes.h"
#include "x11_hook.h"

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

// The hook and raw input read the keyboard on connections of their own; a
// key's two reports are told to be one by the time they both carry.
TEST_F(X11Keymap, TheHookAndRawInputGiveAKeyTheSameTime) {
  testing::ScopedEnv env(std::map<std::string, std::string>{{"DISPLAY", server_->display()}});
  std::mutex m;
  std::condition_variable changed;
  std::vector<std::pair<bool, uint32_t>> hooked, raw;  // (down, time) of the dummy key
  auto add = [&](std::vector<std::pair<bool, uint32_t>>& to, bool down, uint32_t time) {
    std::lock_guard l(m);
    to.emplace_back(down, time);
    changed.notify_all();
  };

  X11RawKeys raw_keys;
  auto source = raw_keys.open();
  ASSERT_TRUE(source.ok()) << source.error().text();
  ASSERT_TRUE((*source)->register_keyboard().ok());
  X11KeyHook hook;
  auto installed = hook.install([&](const HookEvent& e) {
    if (e.virtual_key == kDummyVirtualKey && (e.kind == HookEvent::Kind::KeyDown || e.kind == HookEvent::Kind::KeyUp))
      add(hooked, e.kind == HookEvent::Kind::KeyDown, e.time);
  });
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  std::thread hook_thread([&] { (void)(*installed)->run(); });
  std::thread raw_thread([&] {
    (void)(*source)->run([&](const RawKeyEvent& e) {
      if (e.virtual_key == kDummyVirtualKey) add(raw, e.down, e.time);
    });
  });

  // Taps until both readers have seen a whole tap (the hook starts
  // recording on its own connection, a little after install).
  bool both = false;
  for (int i = 0; i < 100 && !both; ++i) {
    XTestFakeKeyEvent(d(), kDummyKeycode, True, 0);
    XTestFakeKeyEvent(d(), kDummyKeycode, False, 0);
    XSync(d(), False);
    std::unique_lock l(m);
    both = changed.wait_for(l, std::chrono::milliseconds(100), [&] { return hooked.size() >= 2 && raw.size() >= 2; });
  }
  (*installed)->remove();
  (*source)->stop();
  hook_thread.join();
  raw_thread.join();
  ASSERT_TRUE(both);

  // The hook may have missed the first taps: each of its reports has the
  // raw record of the same key and time.
  for (const auto& report : hooked) {
    EXPECT_NE(report.second, 0u);
    EXPECT_NE(std::find(raw.begin(), raw.end(), report), raw.end()) << report.first << " at " << report.second;
  }
}

}  // namespace
}  // namespace ravlen::platform::os
