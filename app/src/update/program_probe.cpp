/*
 * Runs a program as a child process and judges it by its exit and its first output line. The file
 * itself is checked first, then the child is started with its output on a pipe. Reading that pipe
 * and waiting for the exit share one deadline, and a child that misses it is killed and reaped.
 */
#include "update/program_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

#include "ravlen/files.h"
#include "update/fd.h"

extern char** environ;

namespace ravlen::update {
namespace {

constexpr size_t kMaxAnswer = 4096;

Error probe_error(const std::filesystem::path& program, std::string what) {
  return Error(fmt::format("update install: the new {} {}", program.filename().string(), what));
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as "wait forever".
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the child's output until it closes it, up to kMaxAnswer bytes; false
// when the deadline passed first.
bool read_answer(int fd, Clock::time_point deadline, std::string& out) {
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // Bytes beyond the limit are still read but dropped, so that a talkative child does not block
    // on a full pipe. With 4000 bytes held, a read of 512 adds 96.
    if (out.size() < kMaxAnswer) out.append(buf, std::min(static_cast<size_t>(n), kMaxAnswer - out.size()));
  }
}

// The child's exit status, or none when it has not ended by the deadline.
std::optional<int> wait_child(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // A child can close its output and keep running, so this asks without blocking and looks again
    // every 20 ms.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (remaining_ms(deadline) == 0) return std::nullopt;
    ::poll(nullptr, 0, 20);
  }
}

}  // namespace

Status probe_program(const std::filesystem::path& program, const std::string& version) {
  struct stat st {};
  // lstat does not follow a link, so a link fails the regular-file test below.
  if (::lstat(program.c_str(), &st) != 0)
    return probe_error(program, errno == ENOENT ? "is missing from the package" : "cannot be read: " + files::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return probe_error(program, "is not a regular file");
  if ((st.st_mode & S_IXUSR) == 0) return probe_error(program, "is not executable");

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return probe_error(program, "cannot be run: " + files::errno_text(errno));
  Fd out(fds[0]), in(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy at descriptor 1 stays open in the new program, while both pipe ends close there
  // through O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, in.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string path = program.string(), flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before reading, or the pipe would not end when the child
  // exits.
  in.reset();
  // posix_spawn returns the error number itself, so `rc` is reported and not errno.
  if (rc != 0) return probe_error(program, "does not start: " + files::errno_text(rc));

  const auto deadline = Clock::now() + kProbeLimit;
  std::string answer;
  bool answered = read_answer(out.get(), deadline, answer);
  std::optional<int> status = answered ? wait_child(pid, deadline) : std::nullopt;
  if (!status) {
    ::kill(pid, SIGKILL);
    // Collects the killed child so that it does not remain as a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return probe_error(program, fmt::format("did not answer --version within {} s", kProbeLimit.count()));
  }
  if (WIFSIGNALED(*status)) return probe_error(program, fmt::format("ended by signal {}", WTERMSIG(*status)));
  if (WEXITSTATUS(*status) != 0) return probe_error(program, fmt::format("exited with code {}", WEXITSTATUS(*status)));
  // Without a newline, find gives npos and the whole answer is compared.
  std::string first = answer.substr(0, answer.find('\n'));
  if (first != version) return probe_error(program, fmt::format("answers version `{}`, not {}", first, version));
  return {};
}

}  // namespace ravlen::update
