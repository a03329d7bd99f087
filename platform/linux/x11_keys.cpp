#include "x11_input.h"

#include <fmt/format.h>

// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's macro would rewrite ravlen::Status from here on.
#undef Status
// clang-format on

namespace ravlen::platform::os {
namespace {

// Lock keys toggle on press; releasing them is never needed.
bool is_lock_key(KeySym sym) {
  return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

class XTestInjector final : public KeyInjector {
 public:
  explicit XTestInjector(Display* d) : d_(d) {
    control_ = XKeysymToKeycode(d_, XK_Control_L);
    v_ = XKeysymToKeycode(d_, XK_v);
    dummy_ = dummy_keycode(d_);
  }
  ~XTestInjector() override { XCloseDisplay(d_); }

  Status press(VirtualKey vk) override { return send(vk, true); }
  Status release(VirtualKey vk) override { return send(vk, false); }
  Status click(VirtualKey vk) override {
    if (auto s = send(vk, true); !s) return s;
    return send(vk, false);
  }

  Status release_held_modifiers() override {
    char keys[32];
    XQueryKeymap(d_, keys);
    XModifierKeymap* map = XGetModifierMapping(d_);
    if (!map) return Error("cannot read the modifier keys");
    Status result;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      KeyCode kc = map->modifiermap[i];
      if (kc == 0 || !(keys[kc / 8] & (1 << (kc % 8)))) continue;
      if (is_lock_key(XkbKeycodeToKeysym(d_, kc, 0, 0))) continue;
      if (!XTestFakeKeyEvent(d_, kc, False, CurrentTime)) {
        result = Error(fmt::format("the X server refused to release key {}", kc));
        break;
      }
    }
    XFreeModifiermap(map);
    XSync(d_, False);
    return result;
  }

 private:
  Status send(VirtualKey vk, bool down) {
    unsigned kc = 0;
    if (vk == kVkControl) kc = control_;
    if (vk == kVkV) kc = v_;
    if (vk == kVkDummy) kc = dummy_;
    if (kc == 0) return Error(fmt::format("no key code for virtual key {:#04x}", vk));
    if (!XTestFakeKeyEvent(d_, kc, down ? True : False, CurrentTime)) {
      return Error(fmt::format("the X server refused key {}", kc));
    }
    // Each event reaches the server before the next step of the paste.
    XSync(d_, False);
    return {};
  }

  Display* d_;
  unsigned control_ = 0, v_ = 0, dummy_ = 0;
};

}  // namespace

unsigned dummy_keycode(Display* d) {
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (!syms) return 0;
  unsigned found = 0;
  for (int kc = max; kc >= min && !found; --kc) {
    bool empty = true;
    for (int j = 0; j < per; ++j) empty = empty && syms[(kc - min) * per + j] == NoSymbol;
    if (empty) found = static_cast<unsigned>(kc);
  }
  XFree(syms);
  return found;
}

Result<std::unique_ptr<KeyInjector>> XTestKeyInjection::create() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return Error("cannot open the X display");
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return Error("the X server has no XTest extension");
  }
  return std::unique_ptr<KeyInjector>(std::make_unique<XTestInjector>(d));
}

}  // namespace ravlen::platform::os
