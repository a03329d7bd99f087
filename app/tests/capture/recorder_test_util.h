#pragma once
// Helpers shared by the recorder's tests.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ravlen/applog.h"
#include "ravlen/clock.h"

namespace ravlen::testing {

// The application log's lines without their time stamps.
inline std::vector<std::string> log_texts() {
  std::vector<std::string> out;
  for (const std::string& line : applog::snapshot()) {
    auto blank = line.find(' ');
    out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return out;
}

inline size_t count_log(const std::string& text) {
  size_t n = 0;
  for (const auto& l : log_texts()) n += l == text;
  return n;
}

// Waits (for real, up to 5 s) until `done` holds.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 5'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Moves the fake clock on in steps until `done` holds (or 600 steps passed).
inline bool advance_until(FakeClock& clock, std::chrono::milliseconds step, const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    clock.advance(step);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Threads of this process with the given name (as the system shows it).
inline size_t threads_named(const std::string& name) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(e.path() / "comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  return n;
}

// Waits (for real, up to 5 s) until no recorder or microphone thread is left.
// These threads are detached and finish after their handles are dropped; a
// fixture waits for them before it takes its clock away, or a thread still
// closing would take its times from two different clocks, read a clock that
// is gone, or log into the next test.
inline bool recorder_threads_ended() {
  return eventually([] { return threads_named("ravlen-mic") == 0 && threads_named("ravlen-recorder") == 0; });
}

// True when this process holds the file open.
inline bool file_is_open(const std::filesystem::path& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ec2;
    if (std::filesystem::read_symlink(e.path(), ec2) == path) return true;
  }
  return false;
}

}  // namespace ravlen::testing
