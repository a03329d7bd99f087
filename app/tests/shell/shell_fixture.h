#pragma once
// Doubles for the shell's tests: a fake platform and shell, a recogniser
// that only has a name, and a hotkey module that reports what it is told.
#include <memory>
#include <string>

#include "fake_shell.h"
#include "dictation/hotkey/state.h"
#include "ravlen/applog.h"
#include "ravlen/platform/service.h"
#include "shell/shared.h"
#include "test_support.h"

namespace ravlen::testing {

class NamedRecognizer final : public Recognizer {
 public:
  Result<std::string> transcribe(std::span<const float>) override { return std::string(); }
  std::string name() const override { return "parakeet-local"; }
};

// A hotkey module state without its threads, bound to Ctrl+Alt+Q.
inline std::shared_ptr<hotkey::HotkeyState> hotkey_state() {
  return std::make_shared<hotkey::HotkeyState>(*hotkey::Hotkey::parse("Ctrl+Alt+KeyQ"));
}

inline void set_status(hotkey::HotkeyState& state, hotkey::HotkeyStatus::Kind kind, std::string reason = {}) {
  *state.status.lock() = hotkey::HotkeyStatus{kind, std::move(reason)};
}

struct ShellFixture {
  ShellFixture() : shell_slot(shell) { applog::clear_for_tests(); }

  std::shared_ptr<Shared> make_shared_state(Settings settings = {}) {
    return std::make_shared<Shared>(std::move(settings));
  }

  static bool logged(const std::string& text) {
    for (const std::string& line : applog::snapshot())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  static size_t log_count(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : applog::snapshot()) n += line.find(text) != std::string::npos;
    return n;
  }

  FakePlatform platform;
  FakeShell shell;
  platform::ScopedService<platform::Shell> shell_slot;
};

}  // namespace ravlen::testing
