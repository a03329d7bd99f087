#pragma once
// Whether a key is physically down right now, asked by its Windows
// virtual-key code (the program's own key code space; the Linux
// implementation translates it to the keycodes of the display).
#include <cstdint>

#include "ravlen/platform/service.h"

namespace ravlen::platform {

class KeyState {
 public:
  virtual ~KeyState() = default;
  // True when a key with this virtual-key code is held down now. Codes that
  // no key of this keyboard gives are up.
  virtual bool is_down(uint32_t virtual_key) const = 0;
};

inline KeyState& key_state() { return service<KeyState>(); }

}  // namespace ravlen::platform
