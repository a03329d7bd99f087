#include "ravlen/platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "os.h"
#include "ravlen/files.h"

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

// A shared runtime folder would let another user put a socket or an image
// in the place of ours.
bool ours_and_closed_to_writes(const fs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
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

namespace ravlen::platform {

Result<fs::path> private_runtime_dir(const Folders& folders) {
  if (auto runtime = folders.runtime_dir(); runtime && os::ours_and_closed_to_writes(*runtime)) return *runtime;
  auto state = folders.state_dir();
  if (!state) return Error("no runtime folder");
  fs::path dir = *state / "run";
  if (Status made = files::create_private_dir(dir); !made) return made.error();
  return dir;
}

}  // namespace ravlen::platform
