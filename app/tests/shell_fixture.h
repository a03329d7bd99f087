/*
 * Lets the shell code run without a desktop: a ShellFixture registers its fake shell as the shell
 * service, so code that is never handed a shell still reaches the double. The log is shared by the
 * whole process, so the constructor empties it, and the log helpers then see only lines of the
 * current test.
 */
#pragma once
// Doubles for the shell's tests: a fake platform and shell, a recogniser
// that only has a name, and a hotkey module that reports what it is told.
#include <memory>
#include <string>

#include "fake_shell.h"
#include "hotkey_view.h"
#include "ravlen/applog.h"
#include "ravlen/platform/service.h"
#include "shared.h"
#include "test_support.h"

namespace ravlen::testing {

class NamedRecognizer final : public Recognizer {
 public:
  Result<std::string> transcribe(std::span<const float>) override { return std::string(); }
  std::string name() const override { return "parakeet-local"; }
};

class FakeHotkey final : public HotkeyHandle {
 public:
  // Only the copy gets the Russian label, so in_force stays as the test set it.
  KeyInForce key(UiLang lang) const override {
    KeyInForce k = in_force;
    if (lang == UiLang::Ru) k.label = label_ru;
    return k;
  }
  bool is_capturing() const override { return capturing; }
  HotkeyProblem status() const override { return problem; }

  KeyInForce in_force{"Ctrl+Alt+KeyQ", "Ctrl+Alt+Q", false};
  std::string label_ru = "Ctrl+Alt+Q (ru)";
  bool capturing = false;
  HotkeyProblem problem;
};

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
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  static size_t log_count(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : applog::snapshot()) n += line.find(text) != std::string::npos;
    return n;
  }

  FakePlatform platform;
  FakeShell shell;
  // Declared after shell, so it is set up when the double exists and is gone before the double is
  // destroyed.
  platform::ScopedService<platform::Shell> shell_slot;
};

}  // namespace ravlen::testing
