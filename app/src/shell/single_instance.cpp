/*
 * Keeps one instance running and passes the arguments of later starts to it over a Unix socket.
 * acquire() decides by a file lock: the winner gets a Primary that owns the lock and the listening
 * socket, and serve() then reads messages on a thread of its own. A later start uses hand_over(),
 * which sends one JSON message, closes its sending side and waits for "ok". The end of the stream
 * is what marks a message as complete. Both ends compare the other's user id with their own before
 * message data is read or sent.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "ravlen/files.h"
#include "ravlen/json.h"
#include "ravlen/log.h"
#include "ravlen/platform/folders.h"
#include "ravlen/thread.h"
#include "shell/app_config.h"

namespace ravlen::main::instance {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as no limit. Fractions are cut off, so
// less than one millisecond left already counts as expired.
int remaining_ms(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (p.size() >= sizeof addr.sun_path) return Error("socket path too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The other end of the socket runs as our own user.
Status check_peer(int fd, std::string_view who) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return files::os_error("peer", errno);
  if (peer.uid != ::geteuid()) return Error(fmt::format("{} of user {} refused", who, peer.uid));
  return {};
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed other end into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return files::os_error("send", errno);
    }
    // send() may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Connects, retrying while the first start has the lock but does not listen yet.
Result<int> connect_until(const fs::path& path, SteadyClock::time_point deadline) {
  auto addr = socket_address(path);
  if (!addr) return addr.error();
  for (;;) {
    // Each attempt uses a new socket, and the deadline is looked at only after a failure, so at
    // least one attempt is made.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return files::os_error("socket", errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) return fd;
    int err = errno;
    ::close(fd);
    // ENOENT means there is no socket file yet, ECONNREFUSED that nobody listens on it; errors
    // outside this list end the retries at once.
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR)
      return files::os_error("connect " + path.string(), err);
    if (remaining_ms(deadline) == 0) return files::os_error("connect " + path.string(), err);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::string encode_message(const LaunchMessage& m) {
  json::Json out = json::Json::object();
  out["args"] = m.args;
  out["folder"] = m.folder;
  // Written as null when absent, because decode_message() insists on all three keys.
  out["startup_id"] = m.startup_id ? json::Json(*m.startup_id) : json::Json(nullptr);
  return json::dump(out);
}

Result<LaunchMessage> decode_message(std::string_view bytes) {
  if (bytes.size() > kMaxMessage) return Error(fmt::format("larger than {} bytes", kMaxMessage));
  auto doc = json::parse_strict(bytes);
  if (!doc) return doc.error();
  if (!doc->is_object()) return Error("not an object");
  LaunchMessage m;
  bool args = false, folder = false, startup = false;
  for (const auto& [key, value] : doc->items()) {
    if (key == "args") {
      if (!value.is_array()) return Error("args: not a list");
      for (const json::Json& a : value) {
        auto s = json::get_string(a);
        if (!s) return s.error().context("args");
        m.args.push_back(std::move(*s));
      }
      args = true;
    } else if (key == "folder") {
      auto s = json::get_string(value);
      if (!s) return s.error().context("folder");
      m.folder = std::move(*s);
      folder = true;
    } else if (key == "startup_id") {
      // A null id leaves m.startup_id empty but still counts as a present field.
      if (!value.is_null()) {
        auto s = json::get_string(value);
        if (!s) return s.error().context("startup_id");
        m.startup_id = std::move(*s);
      }
      startup = true;
    } else {
      return Error("unknown field `" + key + "`");
    }
  }
  if (!args || !folder || !startup) return Error("missing field");
  return m;
}

Result<InstancePaths> instance_paths() {
  auto dir = platform::private_runtime_dir(platform::folders());
  if (!dir) return dir.error();
  const std::string id(app_config::kBundleIdentifier);
  // Two files, because the socket file is removed and made anew by each winner while the lock file
  // stays. Replacing the lock file would let two processes hold locks on different files of the
  // same name.
  return InstancePaths{*dir / (id + ".lock"), *dir / (id + ".sock")};
}

Result<Acquired> acquire(const InstancePaths& paths) {
  // The file's existence means nothing, only the lock on it does, and the kernel drops that when
  // the process dies. O_CLOEXEC matters here: a flock lives as long as any inherited copy of the
  // descriptor, so a started program could otherwise keep it.
  int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return files::os_error("open " + paths.lock.string(), errno);
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    // Another instance holds the lock: an empty Acquired, not an error.
    if (err == EWOULDBLOCK) return Acquired{};
    return files::os_error("lock " + paths.lock.string(), err);
  }
  // We hold the lock: a socket file left by an instance that died is stale.
  auto addr = socket_address(paths.socket);
  if (!addr) {
    ::close(lock_fd);
    return addr.error();
  }
  ::unlink(paths.socket.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind() creates the socket file with the umask applied, so this leaves it to our user alone.
  // The umask belongs to the whole process and is therefore put back right after bind().
  const mode_t old_mask = ::umask(077);
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  int err = errno;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 16) != 0) {
    // After a good bind() the failure is listen()'s, so its errno replaces the one saved above.
    if (bound) err = errno;
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return files::os_error("listen " + paths.socket.string(), err);
  }
  return Acquired{std::make_unique<Primary>(lock_fd, fd)};
}

// The lock is released last, so another start can win it only after this descriptor of the socket
// is closed.
Primary::~Primary() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<std::string> read_bounded(int fd, size_t max, Duration limit) {
  // One deadline for the whole message: data arriving in small pieces does not extend it.
  const auto deadline = SteadyClock::now() + limit;
  std::string data;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return files::os_error("poll", errno);
    }
    if (ready == 0) return Error("no complete message within the time limit");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return files::os_error("receive", errno);
    }
    // The only successful end. A sender that closes without data gives an empty string.
    if (n == 0) return data;
    // Checked before appending, so data never grows past max: with max 16 and 10 bytes held, 6
    // more pass and 7 are refused.
    if (data.size() + static_cast<size_t>(n) > max) return Error(fmt::format("larger than {} bytes", max));
    data.append(buf, static_cast<size_t>(n));
  }
}

namespace {

// A complete message: handed over, then answered.
Result<LaunchMessage> take_message(int fd, std::string_view bytes, const std::function<void(LaunchMessage)>& on_launch) {
  auto message = decode_message(bytes);
  if (!message) return message.error();
  // Runs before the answer, so "ok" tells the sender that the callback has returned. A failed
  // answer is ignored, since the launch has already been handled.
  on_launch(*message);
  (void)write_all(fd, "ok");
  return message;
}

// The listener's connections, read side by side so that idle ones cannot hold
// up a real start: each gets kReadLimit for its message, and past kMaxPending
// open ones the oldest is dropped.
class Listener {
 public:
  static constexpr size_t kMaxPending = 32;

  Listener(int listen_fd, std::function<void(LaunchMessage)> on_launch)
      : listen_fd_(listen_fd), on_launch_(std::move(on_launch)) {}
  // Closes the accepted connections only; the listening descriptor belongs to Primary.
  ~Listener() {
    for (const Pending& p : pending_) ::close(p.fd);
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      // Rebuilt every round so that fds[0] is the listener and fds[i + 1] belongs to pending_[i].
      fds.assign(1, pollfd{listen_fd_, POLLIN, 0});
      for (const Pending& p : pending_) fds.push_back(pollfd{p.fd, POLLIN, 0});
      // With no connection open there is no deadline, and -1 waits without limit; otherwise the
      // nearest deadline wakes the loop.
      int wait = -1;
      if (!pending_.empty()) {
        auto first = std::min_element(pending_.begin(), pending_.end(),
                                      [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; });
        wait = remaining_ms(first->deadline);
      }
      int ready = ::poll(fds.data(), fds.size(), wait);
      if (ready < 0 && errno != EINTR) return;
      if (ready < 0) continue;
      // Served from the back, so that dropping one keeps the others' places.
      for (size_t i = pending_.size(); i-- > 0;) {
        // Any event counts, hang-ups and errors included; recv() in read_from() then tells which
        // it was.
        if (fds[i + 1].revents != 0) {
          read_from(i);
        } else if (remaining_ms(pending_[i].deadline) == 0) {
          drop(i, Error("no complete message within the time limit"));
        }
      }
      if (fds[0].revents & POLLNVAL) return;  // the socket was closed
      // Comes after the loop over pending_, because accepting can drop the oldest entry and add
      // one, after which fds would no longer match.
      if (fds[0].revents & POLLIN) accept_one();
    }
  }

 private:
  struct Pending {
    int fd;
    // Set when the connection is accepted and not moved by later data.
    SteadyClock::time_point deadline;
    std::string data;
  };

  void accept_one() {
    // Non-blocking, so a recv() that finds nothing returns EAGAIN instead of stopping the one
    // thread that serves all connections.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: give the open ones a moment to finish.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return;
    }
    if (Status peer = check_peer(fd, "peer"); !peer) {
      refuse(fd, peer.error());
      return;
    }
    // New entries go to the back and erasing keeps the order, so index 0 is the oldest. With 32
    // open, a 33rd removes the first and the count stays at 32.
    if (pending_.size() >= kMaxPending) drop(0, Error("too many connections waiting"));
    pending_.push_back(Pending{fd, SteadyClock::now() + kReadLimit, {}});
  }

  void read_from(size_t i) {
    Pending& p = pending_[i];
    char buf[4096];
    // One read per round, at most 4096 bytes; what remains makes the next poll() return at once,
    // so the other connections get their turn.
    ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      drop(i, files::os_error("receive", errno));
    } else if (n == 0) {
      int fd = p.fd;
      // The descriptor and the data are taken out first, because p refers to the entry that
      // erase() removes.
      std::string data = std::move(p.data);
      pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(i));
      // The callback runs on the listener thread: while it works, no other connection is read or
      // accepted.
      if (auto served = take_message(fd, data, on_launch_); !served)
        logf("ravlen: second launch message refused: {}", served.error().text());
      ::close(fd);
    } else if (p.data.size() + static_cast<size_t>(n) > kMaxMessage) {
      drop(i, Error(fmt::format("larger than {} bytes", kMaxMessage)));
    } else {
      p.data.append(buf, static_cast<size_t>(n));
    }
  }

  void drop(size_t i, const Error& why) {
    int fd = pending_[i].fd;
    pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(i));
    refuse(fd, why);
  }

  // Closes without an answer, so hand_over() at the other end sees no "ok" and returns 1.
  static void refuse(int fd, const Error& why) {
    logf("ravlen: second launch message refused: {}", why.text());
    ::close(fd);
  }

  int listen_fd_;
  std::function<void(LaunchMessage)> on_launch_;
  std::vector<Pending> pending_;
};

}  // namespace

// Handles a single connection from check to answer, blocking for up to kReadLimit while it reads.
// The descriptor stays open for the caller to close.
Result<LaunchMessage> serve_connection(int fd, const std::function<void(LaunchMessage)>& on_launch) {
  if (Status peer = check_peer(fd, "peer"); !peer) return peer.error();
  auto bytes = read_bounded(fd, kMaxMessage, kReadLimit);
  if (!bytes) return bytes.error();
  return take_message(fd, *bytes, on_launch);
}

void Primary::serve(std::function<void(LaunchMessage)> on_launch) {
  // The thread gets a copy of the number, not of this, because it is detached and may outlive the
  // Primary.
  const int listen_fd = listen_fd_;
  spawn_detached_or_die("ravlen-instance", "spawn instance thread",
                        [listen_fd, on_launch = std::move(on_launch)] { Listener(listen_fd, on_launch).run(); });
}

int hand_over(const InstancePaths& paths, const LaunchMessage& message) {
  // Connecting and waiting for the answer share this one limit; time spent on retries is missing
  // from the wait.
  const auto deadline = SteadyClock::now() + kAnswerLimit;
  auto fd = connect_until(paths.socket, deadline);
  Result<std::string> answer = fd ? Result<std::string>(std::string()) : fd.error();
  if (fd) {
    // Nothing goes to a listener of another user, not even the arguments.
    Status sent = check_peer(*fd, "listener");
    if (sent) sent = write_all(*fd, encode_message(message));
    ::shutdown(*fd, SHUT_WR);
    // The shutdown above ends the stream, without which the listener would keep waiting for more
    // of the message. 16 bytes are ample for the expected "ok".
    answer = sent ? read_bounded(*fd, 16, std::chrono::milliseconds(remaining_ms(deadline))) : sent.error();
    ::close(*fd);
  }
  // Only the exact answer counts as success; a connection closed without one leaves an empty
  // string and is logged as unexpected.
  if (answer && *answer == "ok") return 0;
  logf("ravlen: the running instance did not answer: {}",
       answer ? "unexpected answer" : answer.error().text());
  return 1;
}

}  // namespace ravlen::main::instance
