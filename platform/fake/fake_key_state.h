#pragma once
// A keyboard whose held keys the test sets by virtual-key code.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "ravlen/platform/key_state.h"

namespace ravlen::testing {

class FakeKeyState final : public platform::KeyState {
 public:
  bool is_down(uint32_t virtual_key) const override { return virtual_key < down_.size() && down_[virtual_key].load(); }
  void set_down(uint32_t virtual_key, bool down) {
    if (virtual_key < down_.size()) down_[virtual_key].store(down);
  }
  void press(std::initializer_list<uint32_t> keys) {
    for (uint32_t k : keys) set_down(k, true);
  }
  void release_all() {
    for (auto& d : down_) d.store(false);
  }

 private:
  std::array<std::atomic<bool>, 256> down_{};
};

// Installs a FakeKeyState (all keys up) for the lifetime of the object.
class ScopedFakeKeyState {
 public:
  ScopedFakeKeyState() : scope_(keys) {}
  FakeKeyState keys;

 private:
  platform::ScopedService<platform::KeyState> scope_;
};

}  // namespace ravlen::testing
