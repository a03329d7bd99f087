/*
 * Starts the helper processes of a test and waits until each one answers before handing it over.
 * ChildProcess forks, execs and reaps a single child; run_command and the servers are built on it.
 * Xvfb and dbus-daemon report their display or address through an inherited pipe, while the
 * keyring and PulseAudio are polled with client commands. The desktop and keyring sessions export
 * each result into this process's environment as soon as it is known, because ChildProcess::start
 * passes that environment on to the next child, so the order of the steps matters.
 */
#include "daemons.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace ravlen::testing {
namespace {

using namespace std::chrono_literals;

// Going through a map leaves each name once, with extra winning: HOME=/a and PATH=/bin inherited
// plus HOME=/b in extra give HOME=/b and PATH=/bin.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    // Splitting at the first '=' keeps later ones in the value: A=b=c becomes A and b=c. An entry
    // without '=' is dropped.
    size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// Reads from fd until a line feed arrives or the limit passes.
Result<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string out;
  // The deadline is fixed once, so partial reads and interrupted polls do not extend the limit.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This also keeps a negative timeout away from poll(), which would wait without limit. The
    // cast truncates, so less than 1 ms counts as no time left.
    if (left.count() <= 0) return Error("timed out waiting for the daemon's answer");
    struct pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file comes once all write ends are closed, which is why callers close their own copy
    // before reading. A daemon that dies at start is then noticed at once instead of after the
    // whole limit.
    if (n <= 0) return Error("the daemon closed its answer pipe: " + out);
    out.append(buf, static_cast<size_t>(n));
    size_t nl = out.find('\n');
    // The line feed and whatever follows it are dropped: "5\n" gives "5".
    if (nl != std::string::npos) return out.substr(0, nl);
  }
}

}  // namespace

// The child held so far is stopped first, which can block for the grace period. Clearing the
// source's pid leaves one owner, so a child is not stopped by two objects.
ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}

// Success means that the fork worked, not the exec: a command that cannot be run shows up later as
// exit status 127 from wait(). Any input is written before this returns, so the call blocks while
// the pipe is full and the child does not read.
Result<ChildProcess> ChildProcess::start(const Options& options) {
  if (options.argv.empty()) return Error("no command");
  // The strings and pointer arrays are built before the fork, because in the child of a process
  // with several threads only async-signal-safe calls are dependable until exec.
  std::vector<std::string> env = merged_env(options.env);
  // These point into options.argv and env, which therefore must stay unchanged until exec. Both
  // arrays need the closing null pointer.
  std::vector<char*> argv, envp;
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string out = options.output ? options.output->string() : "/dev/null";

  // With O_CLOEXEC the child loses its copy of the write end at exec; otherwise it would hold its
  // own standard input open and never see end of file. The dup2() onto descriptor 0 does not carry
  // the flag over.
  int in_pipe[2] = {-1, -1};
  if (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) return Error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) return Error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Child: its own process group, so that stop() can end everything it
    // starts, and killed with the test process if that dies first.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl() call. A parent pid of 1
    // means that it died before, so the child ends itself.
    if (::getppid() == 1) ::_exit(127);
    // O_APPEND keeps earlier text when several children share a file, as both keyring daemons do
    // with log_.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int in = options.input ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) ::dup2(in, 0);
    // The flag is cleared in the child only. The parent's descriptors stay close-on-exec, so other
    // children do not inherit them.
    for (int k : options.keep_fds) {
      int flags = ::fcntl(k, F_GETFD);
      if (flags >= 0) ::fcntl(k, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent gives up its read end first, so that writing to a child that has exited fails
  // instead of blocking. Closing the write end afterwards is the child's end of file.
  if (options.input) {
    ::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not end the test
    ::close(in_pipe[0]);
    std::string_view data = *options.input;
    // A write may take only part of the data: if 60 of 100 bytes go through, the next round sends
    // the other 40.
    while (!data.empty()) {
      ssize_t n = ::write(in_pipe[1], data.data(), data.size());
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) data.remove_prefix(static_cast<size_t>(n));
    }
    ::close(in_pipe[1]);
  }
  ChildProcess p;
  p.pid_ = pid;
  return p;
}

// This reaps the child when it finds it ended. The exit status is then gone, and a later wait()
// returns none.
bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// None means either that the limit passed or that there is no child to wait for. The child is
// checked before the clock, so even a limit of zero notices one that has already ended.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Death by a signal is reported as shells do it: SIGKILL, number 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  // An object without a child must leave here, since kill() with -1 would signal every process
  // this user may signal.
  if (pid_ <= 0) return;
  // wait() clears pid_ when it reaps the child, so the number is kept for the group kill below.
  // The child made itself group leader, so its pid is also the group id.
  pid_t group = pid_;
  ::kill(pid_, SIGTERM);
  // This tests whether there is a status, not its value, so an exit with 0 is not taken for a
  // timeout. After a timeout pid_ is still set for the SIGKILL and the final reaping.
  if (!wait(grace)) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  // Whatever the child started in its own group goes too.
  ::kill(-group, SIGKILL);
  pid_ = -1;
}

// An Error means that the command could not be forked or ran out of time; a failing command is a
// normal result with its exit code. On timeout the destructor of p stops it.
Result<int> run_command(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        std::chrono::milliseconds limit, std::string* output) {
  TempDir dir;
  fs::path out = dir / "out";
  auto p = ChildProcess::start({argv, env, out, {}});
  if (!p) return p.error();
  auto code = p->wait(limit);
  // The file is read before the timeout is reported, so the caller also gets what a hanging
  // command printed. It holds stdout and stderr together.
  if (output) {
    std::ifstream in(out);
    output->assign(std::istreambuf_iterator<char>(in), {});
  }
  if (!code) return Error("command timed out: " + argv[0]);
  return *code;
}

// Only the value before the first change is kept: an original 0 set to 1 and then to 2 goes back
// to 0. None records that the variable did not exist, so that it is removed again rather than left
// empty.
void ScopedEnv::remember(const std::string& name) {
  if (saved_.count(name)) return;
  const char* v = std::getenv(name.c_str());
  saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

void ScopedEnv::set(const std::map<std::string, std::string>& vars) {
  for (const auto& [k, v] : vars) {
    remember(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

// Objects that change the same variable must be destroyed in reverse order, because each puts back
// the value it saw first.
ScopedEnv::~ScopedEnv() {
  for (const auto& [k, v] : saved_) {
    if (v)
      ::setenv(k.c_str(), v->c_str(), 1);
    else
      ::unsetenv(k.c_str());
  }
}

Result<XvfbServer> XvfbServer::start(std::vector<std::string> extra_args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe failed");
  // Xvfb chooses the display and writes its number to the descriptor named here. The number is
  // valid in the child because fork keeps descriptor numbers and keep_fds lets this one through
  // exec.
  std::vector<std::string> argv = {"Xvfb",         "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   "1280x800x24", "-nolisten",  "tcp",                  "-noreset"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  auto p = ChildProcess::start({argv, {}, std::nullopt, {fds[1]}});
  ::close(fds[1]);
  if (!p) {
    ::close(fds[0]);
    return p.error();
  }
  auto line = read_line(fds[0], 15000ms);
  ::close(fds[0]);
  // Returning here destroys p, which stops a server that is running but did not answer.
  if (!line) return Error("Xvfb did not start", line.error());
  XvfbServer x;
  x.process_ = std::move(*p);
  x.display_ = ":" + *line;
  return x;
}

Result<DbusSession> DbusSession::start(const fs::path& runtime_dir, bool activation) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe failed");
  // The positions matter: without activation, entry 1 (--session) is replaced by the config file
  // and entry 4 (--address) is erased.
  std::vector<std::string> argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--address=unix:path=" + (runtime_dir / "bus").string(),
                                   "--print-address=" + std::to_string(fds[1])};
  if (!activation) {
    // The session bus's rules without its service folders.
    const fs::path config = runtime_dir / "bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><auth>EXTERNAL</auth>\n"
           "<listen>unix:path=" << (runtime_dir / "bus").string() << "</listen>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    argv[1] = "--config-file=" + config.string();
    argv.erase(argv.begin() + 4);  // the address is the config's
  }
  auto p = ChildProcess::start({argv, {{"XDG_RUNTIME_DIR", runtime_dir.string()}}, std::nullopt, {fds[1]}});
  ::close(fds[1]);
  if (!p) {
    ::close(fds[0]);
    return p.error();
  }
  auto line = read_line(fds[0], 15000ms);
  ::close(fds[0]);
  if (!line) return Error("dbus-daemon did not start", line.error());
  DbusSession d;
  d.process_ = std::move(*p);
  d.address_ = *line;
  return d;
}

// The parts are stored in the session as they come up, so an early error return stops those
// already started and restores the environment.
Result<std::unique_ptr<DesktopSession>> DesktopSession::start(std::vector<std::string> xvfb_args) {
  std::unique_ptr<DesktopSession> s(new DesktopSession());
  s->runtime_ = s->dir_ / "xdg";
  ::mkdir(s->runtime_.c_str(), 0700);
  auto x = XvfbServer::start(std::move(xvfb_args));
  if (!x) return x.error();
  s->xvfb_ = std::move(*x);
  // The bus starts after the display is known, so activated services (the
  // accessibility bus) inherit DISPLAY.
  s->scoped_env_.set({{"DISPLAY", s->xvfb_.display()},
                      {"XDG_RUNTIME_DIR", s->runtime_.string()},
                      {"GDK_BACKEND", "x11"}});
  // GTK leaves its accessibility bridge off when NO_AT_BRIDGE is set, and WAYLAND_DISPLAY would
  // point children at the surrounding desktop.
  s->scoped_env_.unset("WAYLAND_DISPLAY");
  s->scoped_env_.unset("NO_AT_BRIDGE");
  auto bus = DbusSession::start(s->runtime_);
  if (!bus) return bus.error();
  s->bus_ = std::move(*bus);
  s->scoped_env_.set({{"DBUS_SESSION_BUS_ADDRESS", s->bus_.address()}});
  return s;
}

// Members go in reverse order of declaration: the environment is restored first, then the bus
// stops, then Xvfb, which the bus's services may still use.
DesktopSession::~DesktopSession() = default;

// A map can only add or replace variables, so the two that start() unsets are not covered for a
// process that has its own environment.
std::map<std::string, std::string> DesktopSession::env() const {
  return {{"DISPLAY", display()},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address()},
          {"XDG_RUNTIME_DIR", runtime_.string()},
          {"GDK_BACKEND", "x11"}};
}

Result<std::unique_ptr<KeyringSession>> KeyringSession::start(bool with_keyring) {
  std::unique_ptr<KeyringSession> k(new KeyringSession());
  const fs::path run = k->dir_ / "run", home = k->dir_ / "home";
  ::mkdir(run.c_str(), 0700);
  ::mkdir(home.c_str(), 0700);
  k->log_ = k->dir_ / "keyring.log";
  // This must come before any daemon starts, so that the keyring's files land in the private home.
  k->scoped_env_.set({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", run.string()}});
  // No activation: a call before our daemon owns the name would otherwise
  // start a second daemon of its own, which has no unlocked login keyring.
  auto bus = DbusSession::start(run, false);
  if (!bus) return bus.error();
  k->bus_ = std::move(*bus);
  k->scoped_env_.set({{"DBUS_SESSION_BUS_ADDRESS", k->bus_.address()}});
  if (with_keyring)
    if (Status up = k->start_keyring(); !up) return up.error();
  return k;
}

// Ready takes three steps: the process runs, it owns the bus name, and a trial store succeeds. The
// trial item stays in the login keyring, so a search over all items finds it too.
Status KeyringSession::start_keyring() {
  // --unlock reads the (new) login keyring's password from standard input.
  auto keyring = ChildProcess::start({{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                      {}, log_, {}, std::string(kPassword)});
  if (!keyring) return keyring.error();
  keyring_ = std::move(*keyring);
  if (Status owned = owned_name(); !owned) return owned;
  // The login collection exists once the unlock has gone through.
  for (int i = 0; i < 400; ++i) {
    ChildProcess::Options options{{"secret-tool", "store", "--label=probe", "ravlen-probe", "1"},
                                  {}, std::nullopt, {}, std::string("probe")};
    auto probe = ChildProcess::start(options);
    // A probe that hangs gives no status, which is unequal to 0, and its destructor stops it
    // before the next try.
    if (probe && probe->wait(10000ms) == 0) return {};
    std::this_thread::sleep_for(50ms);
  }
  return Error("the login keyring takes no secrets");
}

Status KeyringSession::start_locked_keyring(const std::vector<Item>& items) {
  if (Status up = start_keyring(); !up) return up;
  for (const Item& item : items) {
    std::vector<std::string> argv = {"secret-tool", "store", "--label=test item"};
    // Names and values alternate on the command line: {a: 1, b: 2} becomes a 1 b 2.
    for (const auto& [name, value] : item.attributes) argv.insert(argv.end(), {name, value});
    auto store = ChildProcess::start({argv, {}, std::nullopt, {}, item.secret});
    if (!store) return store.error();
    if (store->wait(10000ms) != 0) return Error("secret-tool store failed");
  }
  // The first daemon must be gone before the second starts, or owned_name() could be satisfied by
  // the old owner.
  keyring_.stop();
  // Without --unlock the login keyring is loaded from its file, locked.
  auto keyring = ChildProcess::start({{"gnome-keyring-daemon", "--foreground", "--components=secrets"}, {}, log_, {}});
  if (!keyring) return keyring.error();
  keyring_ = std::move(*keyring);
  if (Status owned = owned_name(); !owned) return owned;
  std::string out;
  auto rc = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                         "/org/freedesktop/secrets/collection/login", "--method",
                         "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked"},
                        {}, 10000ms, &out);
  // gdbus prints the property as a variant, (<true>,) when locked. The exit code is checked as
  // well because the text may include error messages.
  if (!rc || *rc != 0 || out.find("true") == std::string::npos)
    return Error("the login keyring did not come up locked: " + out);
  return {};
}

Status KeyringSession::owned_name() {
  bool owned = false;
  // running() ends the loop as soon as the daemon exits, rather than using up all the tries.
  for (int i = 0; i < 600 && !owned && keyring_.running(); ++i) {
    std::string out;
    // The question goes to the bus itself, which answers whether or not the name has an owner.
    auto rc = run_command({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                           "org.freedesktop.secrets"},
                          {}, 10000ms, &out);
    owned = rc.ok() && *rc == 0 && out.find("true") != std::string::npos;
    if (!owned) std::this_thread::sleep_for(50ms);
  }
  if (!owned) return Error("gnome-keyring-daemon did not take the Secret Service name");
  return {};
}

KeyringSession::~KeyringSession() = default;

Result<std::unique_ptr<PulseDaemon>> PulseDaemon::start() {
  std::unique_ptr<PulseDaemon> d(new PulseDaemon());
  fs::path run = d->dir_ / "run", state = d->dir_ / "state", home = d->dir_ / "home";
  for (const auto& p : {run, state, home}) ::mkdir(p.c_str(), 0700);
  fs::path script = d->dir_ / "test.pa";
  {
    std::ofstream f(script);
    // The order counts: mic_clock must exist before the virtual source names it as master, and the
    // defaults are set after their devices are loaded.
    f << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (run / "native").string() << "\n"
      << "load-module module-null-sink sink_name=speaker rate=48000 channels=2 format=float32le\n"
      << "load-module module-null-source source_name=mic_clock rate=48000 channels=2 format=float32le "
         "max_latency_msec=20\n"
      << "load-module module-virtual-source source_name=mic master=mic_clock uplink_sink=mic_in\n"
      << "load-module module-pipe-source source_name=pipemic file=" << (run / "mic.fifo").string()
      << " format=s16le rate=16000 channels=1\n"
      << "set-default-sink speaker\n"
      << "set-default-source mic\n";
  }
  // env() hands out server_, so it has to be set before the call below.
  d->server_ = "unix:" + (run / "native").string();
  std::map<std::string, std::string> env = d->env();
  // Only the daemon gets the private HOME and XDG_RUNTIME_DIR; the variables exported to the test
  // at the end do not include them.
  std::map<std::string, std::string> daemon_env = env;
  daemon_env["HOME"] = home.string();
  daemon_env["XDG_RUNTIME_DIR"] = run.string();
  auto p = ChildProcess::start({{"pulseaudio", "-n", "-F", script.string(), "--daemonize=no",
                                 "--exit-idle-time=-1", "--disallow-exit=yes", "--use-pid-file=no",
                                 "--high-priority=no", "--realtime=no",
                                 "--log-target=file:" + (d->dir_ / "pulse.log").string()},
                                daemon_env, std::nullopt, {}});
  if (!p) return p.error();
  d->process_ = std::move(*p);
  // Ready when pactl answers and the virtual microphone exists.
  auto deadline = std::chrono::steady_clock::now() + 15s;
  for (;;) {
    std::string out;
    auto rc = d->pactl({"list", "short", "sources"}, &out);
    // pactl separates the fields of its short list with tabs, so this matches the whole name mic
    // and not mic_clock or pipemic.
    if (rc && *rc == 0 && out.find("\tmic\t") != std::string::npos) break;
    if (!d->process_.running()) return Error("pulseaudio exited at start");
    if (std::chrono::steady_clock::now() > deadline) return Error("pulseaudio did not become ready");
    std::this_thread::sleep_for(50ms);
  }
  // Exporting comes last, so a failed start leaves the test's environment untouched.
  d->scoped_env_.set(env);
  return d;
}

PulseDaemon::~PulseDaemon() = default;

// This must stay the same path as the file= argument written to test.pa.
fs::path PulseDaemon::pipe_path() const { return dir_ / "run" / "mic.fifo"; }

std::map<std::string, std::string> PulseDaemon::env() const {
  return {{"PULSE_SERVER", server_},
          {"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
          {"PULSE_STATE_PATH", (dir_ / "state").string()}};
}

// The variables are passed explicitly, so this works before they are exported, as the readiness
// loop in start() needs.
Result<int> PulseDaemon::pactl(const std::vector<std::string>& args, std::string* output) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto env = this->env();
  env["HOME"] = (dir_ / "home").string();
  return run_command(argv, env, 10000ms, output);
}

}  // namespace ravlen::testing
