/*
 * Answers focus queries through a helper process that is spawned on demand and spoken to in text
 * lines over a socket pair. A session sends one request line and reads one answer line; the
 * probe's answer is then parsed into a FocusedElement. The helper must first report "ready" before
 * it gets a request. A helper that fails to answer is killed, and the next request starts a fresh
 * one, so a session outlives its helpers.
 */
#include "atspi_focus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>
#include <thread>

extern char** environ;

namespace ravlen::platform::os {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr milliseconds kStartLimit{4000};
// Each call inside the helper is bounded by 500 ms; one probe makes a few.
constexpr milliseconds kAnswerLimit{1200};

class AtspiSession final : public FocusSession {
 public:
  explicit AtspiSession(std::filesystem::path helper) : process_(std::move(helper)) {}

  Status start() { return process_.start(kStartLimit); }

  Result<FocusedElement> focused_element() override {
    std::lock_guard l(mutex_);
    auto line = ask("probe");
    if (!line) return line.error();
    return parse_probe_answer(*line);
  }

  // The answer is read and dropped; left unread, it would be taken for the answer to the next
  // probe.
  void warm_up() override {
    std::lock_guard l(mutex_);
    (void)ask("warm");
  }

 private:
  // Callers hold mutex_. A call that has to restart the helper may wait 4000 ms for "ready" and
  // then 1200 ms for the answer, 5200 ms besides the clean-up of the old process.
  Result<std::string> ask(std::string_view request) {
    if (!process_.running()) {
      // The helper died (the accessibility bus went away, or it hung and
      // was ended): start a new one.
      if (auto s = process_.start(kStartLimit); !s) return s.error();
    }
    return process_.ask(request, kAnswerLimit);
  }

  // Held for a whole exchange, restart included, so that two threads cannot swap answers or
  // replace the process under each other.
  std::mutex mutex_;
  HelperProcess process_;
};

}  // namespace

Result<FocusedElement> parse_probe_answer(std::string_view line) {
  if (line == "none") return Error("no focused element");
  constexpr std::string_view head = "element ";
  // The three extra characters are the two flags and the space between them, which keeps rest[0]
  // and rest[2] in range. "element 0 1 GTK" gives password false, edit true and toolkit "GTK";
  // "element 0 1" leaves the toolkit empty.
  if (line.substr(0, head.size()) != head || line.size() < head.size() + 3) {
    return Error(fmt::format("unexpected answer from the accessibility helper: {}", line));
  }
  std::string_view rest = line.substr(head.size());
  FocusedElement e;
  e.password = rest[0] == '1';
  e.edit = rest[2] == '1';
  e.toolkit = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
  return e;
}

Status HelperProcess::start(milliseconds limit) {
  stop();
  int sv[2];
  // Both ends are close-on-exec; the dup2 copies on the helper's stdin and stdout are not. The
  // parent closes its sv[1] after the spawn, since an open copy here would hide the helper's exit
  // from recv.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    return Error("cannot start the accessibility helper", Error(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string program = program_.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  if (rc != 0) {
    ::close(sv[0]);
    return Error("cannot start the accessibility helper", Error(fmt::format("{}: {}", program, std::strerror(rc))));
  }
  pid_ = pid;
  fd_ = sv[0];
  buffer_.clear();
  auto first = read_line(limit);
  if (!first) {
    stop();
    return Error("the accessibility helper did not start", first.error());
  }
  if (*first != "ready") {
    stop();
    constexpr std::string_view unavailable = "unavailable ";
    // "unavailable no bus" is reported as "no bus"; any other first line is passed on whole.
    std::string_view why = *first;
    if (why.substr(0, unavailable.size()) == unavailable) why.remove_prefix(unavailable.size());
    return Error(std::string(why));
  }
  return {};
}

// The limit covers the whole line, however many pieces it arrives in. Bytes after the newline stay
// in buffer_ for the next call.
Result<std::string> HelperProcess::read_line(milliseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return Error("the accessibility helper did not answer in time");
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // After a time-out the loop returns to the deadline check, which reports the error.
    if (r <= 0) continue;
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the accessibility helper ended");
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

Result<std::string> HelperProcess::ask(std::string_view request, milliseconds limit) {
  if (!running()) return Error("the accessibility helper is not running");
  std::string line = std::string(request) + "\n";
  // MSG_NOSIGNAL turns a write to a dead helper into an error instead of a SIGPIPE that would end
  // the program. A partial send counts as failure too, as the helper would hold half a request.
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    stop();
    return Error("the accessibility helper ended");
  }
  auto answer = read_line(limit);
  // A helper that fell silent or ended is replaced on the next request; a
  // late answer must never be taken for the next one.
  if (!answer) stop(true);
  return answer;
}

// Without force the helper gets about 500 ms (50 waits of 10 ms) to exit by itself; with force it
// is killed at once. Either way it is reaped, so no zombie stays behind. Calling it again does
// nothing, because fd_ and pid_ are reset to -1.
void HelperProcess::stop(bool force) {
  if (fd_ >= 0) {
    ::close(fd_);  // the helper sees the end of its input and exits
    fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 50 && !gone && !force; ++i) {
      gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(milliseconds(10));
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  buffer_.clear();
}

// The helper is started here, so an unreachable tree fails the connect and not the first query.
Result<std::unique_ptr<FocusSession>> AtspiFocus::connect() {
  auto session = std::make_unique<AtspiSession>(helper_);
  if (auto s = session->start(); !s) return s.error();
  return std::unique_ptr<FocusSession>(std::move(session));
}

}  // namespace ravlen::platform::os
