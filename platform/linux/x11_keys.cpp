#include "x11_input.h"
#include "ravlen/platform/x11_keycodes.h"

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

// The generic Shift, Ctrl and Alt codes stand for their left keys.
uint32_t sided(VirtualKey vk) {
  switch (vk) {
    case 0x10:
      return 0xA0;
    case 0x11:
      return 0xA2;
    case 0x12:
      return 0xA4;
    default:
      return vk;
  }
}

// Lock keys toggle on press; releasing them is never needed.
bool is_lock_key(KeySym sym) {
  return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

class XTestInjector final : public KeyInjector {
 public:
  explicit XTestInjector(Display* d) : d_(d) {}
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
    // Physical keys, as the key hooks see them: 'V' is the V key of every
    // layout, and the dummy key is the one keycode that no key produces.
    std::optional<uint8_t> kc = keycode_of_virtual_key(sided(vk));
    if (!kc) return Error(fmt::format("no key code for virtual key {:#04x}", vk));
    if (!XTestFakeKeyEvent(d_, *kc, down ? True : False, CurrentTime)) {
      return Error(fmt::format("the X server refused key {}", *kc));
    }
    // Each event reaches the server before the next step of the paste.
    XSync(d_, False);
    return {};
  }

  Display* d_;
};

}  // namespace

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
