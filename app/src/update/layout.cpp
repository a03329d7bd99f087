/*
 * Manages an install folder that holds one folder per version and a link naming the current one.
 * find_layout recognises that shape from the program's path, and the other functions work on the
 * Layout it returns. install_version unpacks into a staging folder, tries the program there,
 * renames the folder into place and only then moves the link; switch_back moves the link back to
 * the running version. restart_current replaces the process with whatever program the link names
 * at that moment.
 */
#include "update/layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ravlen/files.h"
#include "update/archive.h"
#include "update/fd.h"
#include "update/manifest.h"
#include "update/program_probe.h"

namespace ravlen::update {
namespace {

constexpr size_t kMaxCommandLine = 256 * 1024;
constexpr const char* kNewLink = ".current.new";

Error install_error(std::string what) { return Error("update install: " + what); }
Error install_errno(std::string what) { return install_error(what + ": " + files::errno_text(errno)); }

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The folder "current" names, as its link text says ("versions/<v>").
std::string current_target(const Layout& layout) {
  std::error_code ec;
  return fs::read_symlink(layout.root / kCurrentLink, ec).string();
}

// Removes what it was given unless released; keeps a failure from leaving
// half-made folders behind.
class Cleanup {
 public:
  explicit Cleanup(fs::path p) : path_(std::move(p)) {}
  ~Cleanup() {
    if (!path_.empty()) remove_tree(path_);
  }
  void release() { path_.clear(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  fs::path path_;
};

// Renaming over the old link swaps it in one step, so "current" is never absent in between;
// symlinkat alone cannot replace an existing name. A leftover temporary link is removed first for
// the same reason.
Status switch_current(int root_fd, const std::string& target) {
  ::unlinkat(root_fd, kNewLink, 0);
  if (::symlinkat(target.c_str(), root_fd, kNewLink) != 0) return install_errno("make the link");
  if (::renameat(root_fd, kNewLink, root_fd, std::string(kCurrentLink).c_str()) != 0) {
    // The error is built before the unlink, which could change errno.
    Status failed = install_errno("switch the link");
    ::unlinkat(root_fd, kNewLink, 0);
    return failed;
  }
  return {};
}

// Every version folder but the running and the new one.
void drop_old_versions(const Layout& layout, const std::string& version) {
  std::error_code ec;
  // Collected first, because removing entries while the folder is being listed can upset the
  // iterator.
  std::vector<fs::path> old;
  for (fs::directory_iterator it(layout.root / kVersionsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != layout.running && name != version) old.push_back(it->path());
  }
  for (const fs::path& p : old) remove_tree(p);
}

}  // namespace

Result<fs::path> executable_path() {
  std::error_code ec;
  // The kernel gives the real file here, so the path names the version folder even when the
  // program was started through the link.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("the program's path is unknown: " + ec.message());
  return exe;
}

// Works from the path's text and needs the real path. With the versions folder "versions", a
// program in /opt/x/versions/1.2.3 gives the root /opt/x and the running version 1.2.3. The link
// only has to exist; it may name another version.
std::optional<Layout> find_layout(const fs::path& program) {
  fs::path version_dir = program.parent_path();
  fs::path versions = version_dir.parent_path();
  std::string running = version_dir.filename().string();
  if (program.filename() != kProgramFile || versions.filename() != kVersionsFolder || !is_canonical_version(running))
    return std::nullopt;
  Layout layout{versions.parent_path(), running};
  if (layout.root.empty() || !is_link(layout.root / kCurrentLink)) return std::nullopt;
  return layout;
}

Result<Layout> updatable_layout(const std::optional<fs::path>& program) {
  fs::path path;
  if (program) {
    path = *program;
  } else {
    auto exe = executable_path();
    if (!exe) return Error(std::string(kNotUpdatable), exe.error());
    path = *exe;
  }
  auto layout = find_layout(path);
  if (!layout)
    return Error(std::string(kNotUpdatable),
                 Error(fmt::format("{} is not installed as <folder>/{}/<version>/{} beside a link {}", path.string(),
                                   kVersionsFolder, kProgramFile, kCurrentLink)));
  return *layout;
}

// Goes through the link rather than the version folder, so the path still holds after an update.
// Falls back to the real path outside the layout, and to the bare file name when even that is
// unknown.
fs::path launcher_path() {
  auto exe = executable_path();
  if (!exe) return fs::path(kProgramFile);
  if (auto layout = find_layout(*exe)) return layout->root / kCurrentLink / kProgramFile;
  return *exe;
}

Status install_version(const Layout& layout, int package_fd, const std::string& version) {
  if (!is_canonical_version(version)) return install_error("invalid version " + version);
  Fd root(::open(layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return install_errno("open " + layout.root.string());
  std::string target = std::string(kVersionsFolder) + "/" + version;
  // The folder of this version is removed further down, so it must be neither the one in use nor
  // the one the link names.
  if (version == layout.running || current_target(layout) == target)
    return install_error(fmt::format("version {} is installed already", version));

  const fs::path staging = layout.root / kStagingFolder;
  // An interrupted earlier attempt may have left its staging folder, and mkdirat would fail on it.
  remove_tree(staging);
  if (::mkdirat(root.get(), std::string(kStagingFolder).c_str(), 0700) != 0) return install_errno("make .staging");
  Cleanup drop_staging(staging);
  Fd stage(::openat(root.get(), std::string(kStagingFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!stage.valid()) return install_errno("open .staging");
  // unpack reads from the current offset, and the package may have been read before.
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return install_errno("read the package");
  auto unpacked = unpack(package_fd, stage.get());
  if (!unpacked) return unpacked.error();
  // Staging was closed to others with 0700 while it filled. Its data is flushed before the rename
  // and the switch, so that after a crash the link does not name a half-written version.
  if (::fchmod(stage.get(), 0755) != 0 || ::syncfs(stage.get()) != 0) return install_errno("flush .staging");
  // Nothing is switched to a version whose program would not start.
  if (auto runs = probe_program(staging / kProgramFile, version); !runs) return runs;

  Fd versions(
      ::openat(root.get(), std::string(kVersionsFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!versions.valid()) return install_errno("open versions");
  // A folder of this version left by an attempt that never switched to it.
  remove_tree(layout.root / kVersionsFolder / version);
  // Both folders lie below the same root, so the tree moves into place as a whole, without
  // copying.
  if (::renameat(root.get(), std::string(kStagingFolder).c_str(), versions.get(), version.c_str()) != 0)
    return install_errno("rename .staging");
  // The staging path is gone now; the guard moves on to the folder's new place.
  drop_staging.release();
  Cleanup drop_new(layout.root / kVersionsFolder / version);
  if (::fsync(versions.get()) != 0) return install_errno("flush versions");
  if (auto ok = switch_current(root.get(), target); !ok) return ok;
  // The link names the new folder from here on, so a later failure must not remove it.
  drop_new.release();
  if (::fsync(root.get()) != 0) return install_errno("flush " + layout.root.string());
  // Older versions go only after the switch has been flushed to disk.
  drop_old_versions(layout, version);
  return {};
}

Status switch_back(const Layout& layout) {
  const std::string running = std::string(kVersionsFolder) + "/" + layout.running;
  const std::string target = current_target(layout);
  // Nothing was switched, so neither the link nor a folder is touched.
  if (target == running) return {};
  Fd root(::open(layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return install_errno("open " + layout.root.string());
  if (auto ok = switch_current(root.get(), running); !ok) return ok;
  if (::fsync(root.get()) != 0) return install_errno("flush " + layout.root.string());
  const fs::path left = fs::path(target);
  // Removes the abandoned folder only when the link named a version directly below the versions
  // folder. An empty, absolute or deeper target is left alone.
  if (left.parent_path() == kVersionsFolder && is_canonical_version(left.filename().string()))
    remove_tree(layout.root / left);
  return {};
}

Status restart_current(const Layout& layout) {
  // The arguments this process was started with.
  Fd cmdline(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!cmdline.valid()) return Error("restart: " + files::errno_text(errno));
  std::string raw;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(cmdline.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (raw.size() > kMaxCommandLine) return Error("restart: command line too long");
  }
  std::vector<std::string> args;
  // Each argument ends with a NUL byte, and empty ones are kept: "p", NUL, "-x", NUL, NUL gives
  // "p", "-x" and "".
  for (size_t from = 0; from < raw.size();) {
    size_t end = raw.find('\0', from);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(from, end - from));
    from = end + 1;
  }
  // Taken through the link, since the process's own path would start the old version again.
  std::string program = (layout.root / kCurrentLink / kProgramFile).string();
  if (args.empty()) args.emplace_back();
  args[0] = program;
  // The pointers lead into the strings of args, so args must not change from here on.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new program starts with no signal blocked.
  sigset_t none;
  // execv keeps the signal mask of the calling thread, so signals blocked here would stay blocked
  // in the new program.
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv fails; on success it does not return.
  return Error(fmt::format("restart {}: {}", program, files::errno_text(errno)));
}

}  // namespace ravlen::update
