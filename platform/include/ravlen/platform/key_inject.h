#pragma once
// Simulated key presses, named by Windows virtual-key codes (VK_CONTROL 0x11,
// 'V' 0x56, ...); the platform layer maps them to its own keys.
#include <cstdint>
#include <memory>

#include "ravlen/error.h"
#include "ravlen/platform/service.h"

namespace ravlen::platform {

using VirtualKey = uint16_t;

inline constexpr VirtualKey kVkControl = 0x11;
inline constexpr VirtualKey kVkV = 0x56;
// A code that no key produces; tapping it only breaks up a lone modifier press.
inline constexpr VirtualKey kVkDummy = 0xE8;

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Each sends one simulated key event (click: press then release) and fails
  // with a text when the system refused it.
  virtual Status press(VirtualKey vk) = 0;
  virtual Status release(VirtualKey vk) = 0;
  virtual Status click(VirtualKey vk) = 0;
  // Releases the modifier keys that are held down now (the dictation key's
  // Ctrl, Alt, Shift, Super, AltGr), so that the target sees only the keys
  // sent next.
  virtual Status release_held_modifiers() = 0;
};

class KeyInjection {
 public:
  virtual ~KeyInjection() = default;
  // A new injector; fails when input simulation is not available.
  virtual Result<std::unique_ptr<KeyInjector>> create() = 0;
};

inline KeyInjection& key_injection() { return service<KeyInjection>(); }

}  // namespace ravlen::platform
