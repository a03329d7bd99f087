/*
 * Runs an HTTPS file server as a child process, so that a test can download over loopback and then
 * check what was asked for. The constructor turns its Config into a command line, spawns the
 * script and blocks until the script prints its port, from which origin() is built. The
 * certificates must exist before that. Requests come back through the log file, which is read
 * afresh on each call. The object owns the process and ends it at the latest in its destructor.
 */
#pragma once
// Test helpers: a throw-away CA and the loopback model mirror of
// tools/model_mirror.py, started and stopped by process id.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ravlen::testing {

inline const std::filesystem::path kSourceDir = RAVLEN_SOURCE_DIR;

// Makes ca.pem, server.pem and server.key in `folder`.
inline void make_test_ca(const std::filesystem::path& folder) {
  // The single quotes keep spaces in the paths intact; the paths themselves must not contain a
  // single quote.
  std::string cmd = "sh '" + (kSourceDir / "tools/make_test_ca.sh").string() + "' '" + folder.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_test_ca.sh failed");
}

class MirrorServer {
 public:
  struct Config {
    std::filesystem::path certs;  // from make_test_ca
    std::filesystem::path root;   // files served
    std::string prefix;           // path before the file name
    std::string mode = "ok";
    // When empty, no --only argument is passed; the tests set it to confine a mode to one file
    // name.
    std::string only;
    // Bytes per second.
    long rate = 50'000;
  };

  MirrorServer(const Config& c, const std::filesystem::path& log) : log_(log) {
    std::vector<std::string> args{"/usr/bin/python3",
                                  (kSourceDir / "tools/model_mirror.py").string(),
                                  "--cert", (c.certs / "server.pem").string(),
                                  "--key", (c.certs / "server.key").string(),
                                  "--root", c.root.string(),
                                  "--prefix", c.prefix,
                                  "--log", log.string(),
                                  "--mode", c.mode,
                                  "--rate", std::to_string(c.rate)};
    if (!c.only.empty()) {
      args.push_back("--only");
      args.push_back(c.only);
    }
    // These pointers refer into the strings of `args`, so `args` must not change until the spawn
    // is done. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe's write end, which is how the port gets back
    // here.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its own write end, or the read loop below would wait forever if the
    // child exited without printing a line.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("spawn model_mirror.py");
    }
    // The first line is the port.
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    // An early exit leaves the line empty and atoi gives 0. The child is stopped by hand because a
    // destructor does not run for an object whose constructor throws.
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("model_mirror.py did not start");
    }
  }
  ~MirrorServer() { stop(); }
  // A copy would signal and wait for the same process a second time.
  MirrorServer(const MirrorServer&) = delete;
  MirrorServer& operator=(const MirrorServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // The requests served so far: "<file name> <Range or ->".
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // Waiting reaps the child, and resetting the id makes a second call do nothing, so a test may
  // stop the server before the destructor does.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ravlen::testing
