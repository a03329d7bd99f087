#pragma once
// A second, independent source of key presses and releases anywhere on the
// desktop. It cannot take keys away from other applications; it lets the
// dictation key keep working when the hook has stopped reporting.
#include <cstdint>
#include <functional>
#include <memory>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

struct RawKeyEvent {
  uint32_t virtual_key = 0;  // the program's key code, left and right keys told apart
  bool down = false;
  uint32_t time = 0;  // as HookEvent::time: the hook's report of this key has the same
};

class RawKeySource {
 public:
  virtual ~RawKeySource() = default;
  // Asks for the keyboard's raw events.
  virtual Status register_keyboard() = 0;
  // Delivers events on the calling thread until stop() (ok) or until the
  // connection breaks (an error).
  virtual Status run(const std::function<void(const RawKeyEvent&)>& on_key) = 0;
  // Ends run(); any thread.
  virtual void stop() = 0;
};

class RawKeys {
 public:
  virtual ~RawKeys() = default;
  // A source with a connection of its own; fails when there is no display.
  virtual Result<std::unique_ptr<RawKeySource>> open() = 0;
};

inline RawKeys& raw_keys() { return service<RawKeys>(); }

}  // namespace ravlen::platform
