#pragma once
// Doubles of the global key hook and the raw key source: the test sends the
// events itself and decides which installs and grabs fail.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ravlen/platform/key_hook.h"
#include "ravlen/platform/raw_keys.h"

namespace ravlen::testing {

class FakeKeyHook final : public platform::KeyHook {
 public:
  class Install;

  Result<std::shared_ptr<platform::HookInstall>> install(platform::HookCallback callback) override;

  // The next installs fail with this error (none: they succeed).
  void fail_installs(std::optional<Error> error);
  // Grabs fail with this error while it is set.
  void fail_grabs(std::optional<Error> error);
  // While held, install calls wait (10 s at most) until released: installs under way.
  void hold_installs(bool hold);
  // Sends an event to the newest installation that runs; false when none runs.
  bool emit(const platform::HookEvent& event);
  // Install calls so far (failed ones included).
  int installs() const;
  // Waits (for real, bounded) until this many install calls were made.
  bool wait_for_installs(int n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
  // The grab of the newest installation.
  std::optional<platform::KeyGrab> grab() const;
  // Whether the newest installation is running.
  bool running() const;
  bool wait_running(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  friend class Install;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Error> install_error_;
  std::optional<Error> grab_error_;
  bool hold_ = false;
  int installs_ = 0;
  std::shared_ptr<Install> newest_;
};

class FakeRawKeys final : public platform::RawKeys {
 public:
  Result<std::unique_ptr<platform::RawKeySource>> open() override;
  // Sends a raw record to the running source; false when none runs.
  bool emit(const platform::RawKeyEvent& event);
  bool wait_running(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  class Source;
  friend class Source;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<void(const platform::RawKeyEvent&)> on_key_;  // while a source runs
};

}  // namespace ravlen::testing
