#pragma once
// The global key on X11: XRecord observes every key and button on a
// connection of its own, XGrabKey takes the dictation key away from the
// focused application, XInput2 raw events are the second key source and
// XQueryKeymap answers which keys are down.
#include <memory>
#include <mutex>

#include "ravlen/platform/key_hook.h"
#include "ravlen/platform/key_state.h"
#include "ravlen/platform/raw_keys.h"

// Xlib's Display, without Xlib in this header.
struct _XDisplay;

namespace ravlen::platform::os {

class X11KeyHook final : public KeyHook {
 public:
  Result<std::shared_ptr<HookInstall>> install(HookCallback callback) override;
};

class X11RawKeys final : public RawKeys {
 public:
  Result<std::unique_ptr<RawKeySource>> open() override;
};

// Reads the keyboard on a connection of its own, opened at the first
// question; without a display every key is up.
class X11KeyState final : public KeyState {
 public:
  X11KeyState();
  ~X11KeyState() override;
  bool is_down(uint32_t virtual_key) const override;

 private:
  mutable std::mutex mutex_;
  mutable _XDisplay* display_ = nullptr;
};

}  // namespace ravlen::platform::os
