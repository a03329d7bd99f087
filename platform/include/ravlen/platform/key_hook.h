#pragma once
// The system-wide keyboard and mouse hook: every key press and release and
// every mouse button anywhere on the desktop reaches one callback, and one
// key combination (the dictation key) can be taken away from the focused
// application. Keys are named by the program's own key codes (Windows
// virtual-key codes; the platform layer translates).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

// Kinds of the errors of this interface (Error::kind).
inline constexpr char kHookNoDisplay[] = "no_display";      // no display to watch
inline constexpr char kHookNoRecord[] = "no_record";        // the display cannot report input to us
inline constexpr char kHookRefused[] = "hook_refused";      // the display refused to watch
inline constexpr char kHookGrabTaken[] = "grab_taken";      // another program holds the combination

struct HookEvent {
  enum class Kind : uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Wheel };
  Kind kind = Kind::KeyDown;
  uint32_t virtual_key = 0;  // keys: the program's key code
  uint32_t button = 0;       // buttons: 1 left, 2 middle, 3 right, 8 and 9 side
  // Keys: when the key happened, in the input system's milliseconds
  // (wrapping); 0 = not known. Raw key records carry the same time for the
  // same key, however late either reader gets it.
  uint32_t time = 0;
};

// Called on the thread that runs the installation, for every event.
using HookCallback = std::function<void(const HookEvent&)>;

// A combination to take away from the focused application: the main key and
// the modifier flags that must be held with it, exactly (Ctrl 1, Alt 2,
// Shift 4, Meta 8). Lock keys (Caps Lock, Num Lock, Scroll Lock) do not matter.
struct KeyGrab {
  uint32_t virtual_key = 0;
  uint8_t modifiers = 0;
  bool operator==(const KeyGrab&) const = default;
};

// One installation of the hook.
class HookInstall {
 public:
  virtual ~HookInstall() = default;
  // Takes the combination (releasing the one taken before), or with none
  // releases it. Any thread. Fails with kind kHookGrabTaken when another
  // program holds the combination; nothing is taken then.
  virtual Status set_grab(std::optional<KeyGrab> grab) = 0;
  // Delivers the events to the callback on the calling thread until remove()
  // or until the display connection breaks (an error then).
  virtual Status run() = 0;
  // Ends run() and gives back everything taken; any thread; returns once the
  // installation is gone (at most a few seconds).
  virtual void remove() = 0;
};

class KeyHook {
 public:
  virtual ~KeyHook() = default;
  // Starts watching; the callback runs inside run() of the installation.
  virtual Result<std::shared_ptr<HookInstall>> install(HookCallback callback) = 0;
};

inline KeyHook& key_hook() { return service<KeyHook>(); }

}  // namespace ravlen::platform
