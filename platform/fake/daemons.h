#pragma once
// Test helpers that start the daemons a test needs (an X server, a private
// D-Bus session, a PulseAudio server), each in private folders, and stop them
// by process id when the helper is destroyed. Nothing is left running and
// nothing already running on the machine is used.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/error.h"
#include "test_support.h"

namespace ravlen::testing {

// A child process started with fork/exec and stopped by its pid.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;  // added to (or replacing in) the current environment
    std::optional<fs::path> output;          // stdout and stderr go here (else /dev/null)
    std::vector<int> keep_fds;               // descriptors the child inherits
    std::optional<std::string> input;        // written to the child's standard input
  };

  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ~ChildProcess() { stop(); }

  static Result<ChildProcess> start(const Options& options);

  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, then SIGKILL after `grace`; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  // Waits for the child to exit by itself; its exit status, or none on timeout.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
};

// Runs a command to completion (with a time limit) and returns its exit code.
Result<int> run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                        std::chrono::milliseconds limit = std::chrono::milliseconds(20000),
                        std::string* output = nullptr);

// Sets environment variables for the lifetime of the object, then restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  explicit ScopedEnv(const std::map<std::string, std::string>& vars) { set(vars); }
  ~ScopedEnv();
  void set(const std::map<std::string, std::string>& vars);
  void unset(const std::string& name);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  void remember(const std::string& name);
};

// An Xvfb server on a display number it picks itself.
class XvfbServer {
 public:
  // extra_args: e.g. {"-extension", "RECORD"} to start without RECORD.
  static Result<XvfbServer> start(std::vector<std::string> extra_args = {});
  const std::string& display() const { return display_; }  // ":5"
  pid_t pid() const { return process_.pid(); }

 private:
  ChildProcess process_;
  std::string display_;
};

// A private session bus (dbus-daemon --session) listening in runtime_dir.
// Without `activation`, no service of the system's service folders starts
// by itself: a name is served only by a daemon the test started.
class DbusSession {
 public:
  static Result<DbusSession> start(const fs::path& runtime_dir, bool activation = true);
  const std::string& address() const { return address_; }

 private:
  ChildProcess process_;
  std::string address_;
};

// Xvfb + a private session bus + a 0700 XDG_RUNTIME_DIR, exported to this
// process (DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, GDK_BACKEND=x11)
// while the object lives. The accessibility bus starts by D-Bus activation.
class DesktopSession {
 public:
  static Result<std::unique_ptr<DesktopSession>> start(std::vector<std::string> xvfb_args = {});
  ~DesktopSession();
  const std::string& display() const { return xvfb_.display(); }
  const std::string& bus_address() const { return bus_.address(); }
  const fs::path& runtime_dir() const { return runtime_; }
  // The variables a child process of the test needs to join this session.
  std::map<std::string, std::string> env() const;

 private:
  DesktopSession() = default;
  TempDir dir_;
  fs::path runtime_;
  XvfbServer xvfb_;
  DbusSession bus_;
  ScopedEnv scoped_env_;
};

// gnome-keyring's Secret Service on a private session bus, with a private
// HOME and XDG_RUNTIME_DIR and an unlocked login keyring that takes secrets,
// exported to this process (HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS)
// while the object lives. The bus starts no service by itself; with
// `with_keyring` false nothing serves the Secret Service (as at login before
// the keyring is up) until start_keyring() or start_locked_keyring().
class KeyringSession {
 public:
  // The login keyring's password.
  static constexpr const char* kPassword = "test-password";
  // An item of the keyring: its attributes and its secret.
  struct Item {
    std::map<std::string, std::string> attributes;
    std::string secret;
  };

  static Result<std::unique_ptr<KeyringSession>> start(bool with_keyring = true);
  ~KeyringSession();
  Status start_keyring();
  // Starts gnome-keyring with a login keyring that holds `items` and stays
  // locked, as after a login that did not unlock it: a first run unlocks it
  // with kPassword, stores the items and is stopped. Call it before this
  // process has talked to a Secret Service (the first run's answers would be
  // kept for a daemon that is gone).
  Status start_locked_keyring(const std::vector<Item>& items);
  const fs::path& log_file() const { return log_; }

 private:
  KeyringSession() = default;
  // Waits until the daemon owns the Secret Service name.
  Status owned_name();
  TempDir dir_;
  fs::path log_;
  ScopedEnv scoped_env_;
  DbusSession bus_;
  ChildProcess keyring_;
};

// A PulseAudio server in user mode with private folders:
//   sink "speaker" (default; 48 kHz stereo float; "speaker.monitor" records it),
//   source "mic" (default; a virtual source fed through its uplink sink "mic_in"),
//   source "pipemic" (s16le 16 kHz mono from the FIFO pipe_path()).
// PULSE_SERVER and friends are exported to this process while the object lives.
class PulseDaemon {
 public:
  static Result<std::unique_ptr<PulseDaemon>> start();
  ~PulseDaemon();
  const std::string& server() const { return server_; }  // "unix:/tmp/.../native"
  fs::path pipe_path() const;
  std::map<std::string, std::string> env() const;
  // Runs pactl against this server.
  Result<int> pactl(const std::vector<std::string>& args, std::string* output = nullptr) const;
  pid_t pid() const { return process_.pid(); }

 private:
  PulseDaemon() = default;
  TempDir dir_;
  ChildProcess process_;
  std::string server_;
  ScopedEnv scoped_env_;
};

}  // namespace ravlen::testing
