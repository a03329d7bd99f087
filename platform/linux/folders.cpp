#include "ravlen/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "os.h"

namespace ravlen::platform::os {
namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG says relative values are ignored
  return p;
}

std::optional<fs::path> home() {
  if (auto h = env_path("HOME")) return h;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir && *result->pw_dir)
    return fs::path(result->pw_dir);
  return std::nullopt;
}

// $VAR, else ~/fallback, else $XDG_RUNTIME_DIR (private to the user), each
// with the product folder; never the shared temporary folder.
std::optional<fs::path> product_dir(const char* var, const char* fallback) {
  if (auto p = env_path(var)) return *p / kProductFolder;
  if (auto h = home()) return *h / fallback / kProductFolder;
  if (auto r = env_path("XDG_RUNTIME_DIR")) return *r / kProductFolder;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> LinuxFolders::config_dir() const { return product_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> LinuxFolders::data_dir() const { return product_dir("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> LinuxFolders::state_dir() const { return product_dir("XDG_STATE_HOME", ".local/state"); }
std::optional<fs::path> LinuxFolders::profile_dir() const { return home(); }
std::optional<fs::path> LinuxFolders::runtime_dir() const { return env_path("XDG_RUNTIME_DIR"); }

std::optional<fs::path> LinuxFolders::exe_dir() const {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace ravlen::platform::os
