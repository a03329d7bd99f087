#include "ravlen/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "ravlen/log.h"

namespace ravlen::files {

std::string errno_text(int err) {
  char buf[256];
  return std::string(strerror_r(err, buf, sizeof buf));
}

Error os_error(std::string what, int err) {
  return Error(std::move(what), Error(errno_text(err), "errno:" + std::to_string(err)));
}

int errno_of(const Error& e) {
  for (const Error* c = &e; c; c = c->cause())
    if (c->kind().starts_with("errno:")) return std::atoi(c->kind().c_str() + 6);
  return 0;
}

bool is_disk_full(const Error& e) {
  int err = errno_of(e);
  return err == ENOSPC || err == EDQUOT;
}

namespace {
Error too_large(const fs::path& path, uint64_t max_bytes) {
  return Error("read " + path.string(),
               Error(fmt::format("larger than {} bytes", max_bytes), std::string(kRefusedKind)));
}
}  // namespace

Result<int> open_regular(const fs::path& path, uint64_t max_bytes) {
  // O_NONBLOCK: opening a pipe with no writer would otherwise wait for one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return os_error("read " + path.string(), errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return os_error("read " + path.string(), err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error("read " + path.string(), Error("not a regular file", std::string(kRefusedKind)));
  }
  if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return too_large(path, max_bytes);
  }
  return fd;
}

Result<std::string> read_file(const fs::path& path, uint64_t max_bytes) {
  auto fd = open_regular(path, max_bytes);
  if (!fd) return fd.error();
  std::string out;
  char buf[65536];
  for (;;) {
    // Never more than one byte past the limit: enough to tell that it was passed.
    uint64_t room = max_bytes - std::min<uint64_t>(out.size(), max_bytes) + 1;
    ssize_t n = ::read(*fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(*fd);
      return os_error("read " + path.string(), err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      ::close(*fd);
      return too_large(path, max_bytes);
    }
  }
  ::close(*fd);
  return out;
}

void log_skipped_once(std::string_view area, const fs::path& path, const Error& why) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  {
    std::lock_guard lock(mutex);
    if (!logged.insert(path.string()).second) return;
  }
  logf("ravlen: {}: skipped {}", area, why.text());
}

namespace {

Error refused_write(const fs::path& path, std::string_view why) {
  return Error("write " + path.string(), Error(std::string(why), std::string(kRefusedKind)));
}

// Why an open for writing failed: what is in the file's place, when that is
// not a regular file, else the system error.
Error open_write_error(const fs::path& path, int err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return refused_write(path, "a link, not a regular file");
    if (!S_ISREG(st.st_mode)) return refused_write(path, "not a regular file");
  }
  return os_error("write " + path.string(), err);
}

// Writes all of data; the errno of the failure, or 0.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void fsync_folder(const fs::path& path) {
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

Result<int> open_for_write(const fs::path& path, int flags, unsigned mode) {
  // O_NOFOLLOW: a link in the file's place fails (ELOOP) instead of being
  // written through. O_NONBLOCK: a pipe without a reader fails (ENXIO)
  // instead of waiting for one. The truncation waits for the type check, so
  // that nothing but a regular file is ever cut.
  const int extra = flags & (O_CREAT | O_EXCL | O_APPEND);
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | extra, mode);
  if (fd < 0) return open_write_error(path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return os_error("write " + path.string(), err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refused_write(path, "not a regular file");
  }
  if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
    int err = errno;
    ::close(fd);
    return os_error("write " + path.string(), err);
  }
  // Regular files ignore O_NONBLOCK; dropped all the same so that writes are
  // plain blocking writes whatever the file system.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Status write_atomic(const fs::path& path, std::string_view data, unsigned mode, const fs::path& tmp_path) {
  fs::path tmp = tmp_path.empty() ? fs::path(path.string() + ".tmp") : tmp_path;
  // A temporary file left by an earlier write that failed is ours to replace;
  // anything else under its name makes O_EXCL fail below and stays.
  struct stat st;
  if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(tmp.c_str());
  auto fd = open_for_write(tmp, O_CREAT | O_EXCL, mode);
  if (!fd) {
    if (errno_of(fd.error()) == EEXIST) return open_write_error(tmp, EEXIST);
    return fd.error();
  }
  int err = write_all(*fd, data);
  if (err == 0 && ::fsync(*fd) != 0) err = errno;
  if (::close(*fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return os_error("write " + tmp.string(), err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return os_error("rename " + tmp.string() + " to " + path.string(), err);
  }
  // Flush the folder so that the rename itself survives a crash.
  fsync_folder(path);
  return {};
}

Status create_dirs(const fs::path& path, unsigned mode) {
  if (path.empty()) return Error("create folder: empty path");
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  if (path.has_parent_path() && path.parent_path() != path) {
    Status parent = create_dirs(path.parent_path(), mode);
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Something else under the folder's name is no folder of ours.
    if (err != EEXIST || !fs::is_directory(path, ec)) return os_error("create folder " + path.string(), err);
  }
  return {};
}

Status create_private_dir(const fs::path& path) {
  if (Status made = create_dirs(path, kPrivateDir); !made) return made;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return os_error("stat " + path.string(), errno);
  if (!S_ISDIR(st.st_mode)) return Error(path.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return Error(path.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0) return Error(path.string() + " is open to other users");
  return {};
}

}  // namespace ravlen::files
