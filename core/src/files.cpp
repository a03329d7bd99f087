#include "ravlen/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}
}  // namespace

Status write_atomic(const fs::path& path, std::string_view data, unsigned mode, const fs::path& tmp_path) {
  fs::path tmp = tmp_path.empty() ? fs::path(path.string() + ".tmp") : tmp_path;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return os_error("create " + tmp.string(), errno);
  Status st = write_all(fd, data);
  if (st && ::fsync(fd) != 0) st = os_error("sync " + tmp.string(), errno);
  if (::close(fd) != 0 && st) st = os_error("close " + tmp.string(), errno);
  if (!st) return Error("write " + tmp.string(), st.error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return os_error("rename " + tmp.string(), errno);
  // Flush the folder so that the rename itself survives a crash.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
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
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return os_error("create folder " + path.string(), errno);
  return {};
}

}  // namespace ravlen::files
