#pragma once
// What the shell's desktop tests share: a private X server and session bus,
// the GTK shell as the program's shell service, and running its main loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "daemons.h"
#include "ravlen/platform/shell.h"
#include "test_support.h"

namespace ravlen::testing {

// Runs the main loop until pred holds; false when it did not within the limit
// (the limit only keeps a broken run from hanging).
template <typename Pred>
bool pump_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class DesktopShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = DesktopSession::start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    session = std::move(*started);
    env.set({{"NO_AT_BRIDGE", "1"}});
  }
  void TearDown() override {
    shell_slot.reset();
    shell.reset();
    session.reset();
  }
  // The GTK shell, made the shell service.
  void make_shell() {
    shell = platform::os::make_gtk_shell();
    shell_slot = std::make_unique<platform::ScopedService<platform::Shell>>(*shell);
  }

  TempDir dir;
  FakePlatform platform;
  std::unique_ptr<DesktopSession> session;
  ScopedEnv env;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<platform::ScopedService<platform::Shell>> shell_slot;
};

}  // namespace ravlen::testing
