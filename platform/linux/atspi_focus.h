#pragma once
// The focused accessible element, asked of the helper process ravlen-a11y
// (libatspi ends the process it runs in when the accessibility bus goes away,
// so it never runs inside the program). The helper is started by connect()
// and started again when it died; an answer that takes longer than the time
// limit ends it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "ravlen/platform/focus.h"

namespace ravlen::platform::os {

class HelperProcess {
 public:
  explicit HelperProcess(std::filesystem::path program) : program_(std::move(program)) {}
  ~HelperProcess() { stop(); }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts the helper and waits for its first line ("ready").
  Status start(std::chrono::milliseconds limit);
  bool running() const { return pid_ > 0; }
  // Sends one request line and reads one answer line; a helper that does not
  // answer in time is ended.
  Result<std::string> ask(std::string_view request, std::chrono::milliseconds limit);
  // Closes its input, then ends it by its process id when it lingers (at
  // once with `force`).
  void stop(bool force = false);
  pid_t pid() const { return pid_; }

 private:
  Result<std::string> read_line(std::chrono::milliseconds limit);
  std::filesystem::path program_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

class AtspiFocus final : public Focus {
 public:
  // helper: the path of the ravlen-a11y program.
  explicit AtspiFocus(std::filesystem::path helper) : helper_(std::move(helper)) {}
  Result<std::unique_ptr<FocusSession>> connect() override;

 private:
  std::filesystem::path helper_;
};

// Parses one answer of the helper's "probe" request.
Result<FocusedElement> parse_probe_answer(std::string_view line);

}  // namespace ravlen::platform::os
