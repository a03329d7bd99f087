#pragma once
// One running program per user session. The first start holds an exclusive
// lock on "{bundle id}.lock" and listens on the socket "{bundle id}.sock",
// both in $XDG_RUNTIME_DIR when that folder is ours and closed to writes by
// others (else in a private folder of the state folder). A later start finds
// the lock taken, checks that the listener runs as our own user, sends its
// arguments, working folder and DESKTOP_STARTUP_ID over the socket, waits for
// "ok" and ends.
//
// The message is one JSON object {"args": [...], "folder": "...",
// "startup_id": "..." or null}, at most 64 KiB, sent whole before the sender
// shuts down its side. The listener serves only peers of our own user, reads
// its connections side by side (so idle ones hold up no other) and gives each
// at most 2 s.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlen/clock.h"
#include "ravlen/error.h"

namespace ravlen::main::instance {

namespace fs = std::filesystem;

inline constexpr size_t kMaxMessage = 64 * 1024;
inline constexpr auto kReadLimit = std::chrono::seconds(2);
inline constexpr auto kAnswerLimit = std::chrono::seconds(5);

struct LaunchMessage {
  std::vector<std::string> args;
  std::string folder;
  std::optional<std::string> startup_id;
  bool operator==(const LaunchMessage&) const = default;
};

std::string encode_message(const LaunchMessage& message);
// The strict reading of a received message (at most kMaxMessage bytes).
Result<LaunchMessage> decode_message(std::string_view bytes);

struct InstancePaths {
  fs::path lock;
  fs::path socket;
};
// The lock and socket paths; the fallback folder is created 0700 and must be
// ours, a real folder and closed to others.
Result<InstancePaths> instance_paths();

// The first start's hold on the session: the lock and the listening socket.
class Primary {
 public:
  Primary(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  ~Primary();
  Primary(const Primary&) = delete;
  Primary& operator=(const Primary&) = delete;

  // Starts `ravlen-instance`, which hands each valid message to on_launch
  // (on that thread, one at a time) and then answers "ok". Connections wait
  // in the socket's queue until this is called.
  void serve(std::function<void(LaunchMessage)> on_launch);

  int listen_fd() const { return listen_fd_; }

 private:
  int lock_fd_;
  int listen_fd_;
};

// What the lock answered: this start is the first (it holds the lock), or
// another one runs.
struct Acquired {
  std::unique_ptr<Primary> primary;  // none: another instance runs
};
Result<Acquired> acquire(const InstancePaths& paths);

// A later start: sends the message and waits for "ok". Gives the exit code:
// 0 when the running instance answered, 1 (logged) when it did not within 5 s.
int hand_over(const InstancePaths& paths, const LaunchMessage& message);

// One connection of the listener: peer checked, message read with its
// bounds, handed over, answered. Gives the message, or why it was refused.
Result<LaunchMessage> serve_connection(int fd, const std::function<void(LaunchMessage)>& on_launch);

// Reads until the peer shuts down its side: at most `max` bytes, within `limit`.
Result<std::string> read_bounded(int fd, size_t max, Duration limit);

}  // namespace ravlen::main::instance
