#pragma once
// Test doubles of the basic platform services and small helpers for tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ravlen/platform/folders.h"
#include "ravlen/platform/secret_store.h"
#include "ravlen/platform/sysinfo.h"

namespace ravlen::testing {

namespace fs = std::filesystem;

// Waits (for real) until pred holds; the limit only keeps a broken run from
// hanging, it is no assertion about speed.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fresh private folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

// Folders under one root: <root>/config/Amber Pelican, <root>/data/..., etc.
// Each can be made absent (as without a home folder).
class FakeFolders final : public platform::Folders {
 public:
  explicit FakeFolders(fs::path root);
  std::optional<fs::path> config_dir() const override { return config; }
  std::optional<fs::path> data_dir() const override { return data; }
  std::optional<fs::path> state_dir() const override { return state; }
  std::optional<fs::path> profile_dir() const override { return profile; }
  std::optional<fs::path> exe_dir() const override { return exe; }
  std::optional<fs::path> runtime_dir() const override { return runtime; }

  std::optional<fs::path> config, data, state, profile, exe, runtime;
};

class FakeSysInfo final : public platform::SysInfo {
 public:
  unsigned cpu_count() const override { return cpus; }
  std::vector<std::string> preferred_ui_languages() const override { return languages; }
  bool random_bytes(std::span<uint8_t> out) const override;
  std::string os_release() const override { return release; }
  std::string host_name() const override { return host; }

  unsigned cpus = 4;
  std::vector<std::string> languages{"en-US"};
  bool random_fails = false;
  std::string release = "6.1.0-test";
  std::string host = "testhost";
};

// An in-memory keyring; `unavailable` makes every call fail as without a
// keyring, `locked` as a keyring that is locked (it keeps its secrets).
class FakeSecretStore final : public platform::SecretStore {
 public:
  Result<std::optional<std::string>> lookup(std::string_view name) override;
  Status store(std::string_view name, std::string_view secret) override;

  bool unavailable = false;
  std::atomic<bool> locked{false};
  std::map<std::string, std::string, std::less<>> secrets;
  // Called at the start of each lookup (set before the calls begin).
  std::function<void()> on_lookup;

 private:
  std::mutex mutex_;
};

// Installs FakeFolders (under a TempDir), FakeSysInfo and FakeSecretStore for
// the lifetime of the object.
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  TempDir dir;
  FakeFolders folders;
  FakeSysInfo sysinfo;
  FakeSecretStore secrets;

 private:
  platform::ScopedService<platform::Folders> s1_;
  platform::ScopedService<platform::SysInfo> s2_;
  platform::ScopedService<platform::SecretStore> s3_;
};

}  // namespace ravlen::testing
