#pragma once
// Test doubles of the text-delivery services: clipboard, key injection,
// foreground window and the accessibility focus.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ravlen/platform/clipboard.h"
#include "ravlen/platform/focus.h"
#include "ravlen/platform/foreground.h"
#include "ravlen/platform/key_inject.h"

namespace ravlen::testing {

// An in-memory clipboard. A write replaces the whole content, as the real one.
class FakeClipboard final : public platform::Clipboard {
 public:
  struct Content {
    std::optional<std::string> text, html;
    std::optional<platform::ClipboardImage> image;
    std::optional<std::vector<std::string>> files;
  };

  Result<std::vector<std::string>> read_files() override;
  Result<platform::ClipboardImage> read_image() override;
  Result<std::string> read_text() override;
  Result<std::string> read_html() override;
  Status write_text(std::string_view text) override;
  Status write_html(std::string_view html, std::optional<std::string_view> alt_text) override;
  Status write_image(const platform::ClipboardImage& image) override;
  Status write_files(const std::vector<std::string>& paths) override;

  Content get();
  void set(Content c);
  // Every write so far: "text:<text>", "html:<html>|<alt or ->", "image:<bytes>", "files:<a>,<b>".
  std::vector<std::string> writes();
  // Reads fail with "clipboard busy" while set.
  void set_reads_fail(bool fail);
  // The n-th write from now (0: the next) fails with "clipboard busy".
  void fail_write(int n);

 private:
  Status write(std::string record, Content c);
  std::mutex mutex_;
  Content content_;
  std::vector<std::string> writes_;
  bool reads_fail_ = false;
  std::vector<int> failing_;  // indexes into writes_ calls
  int write_calls_ = 0;
};

// Key injection that records each event; single events can be made to fail.
class FakeKeyInjection final : public platform::KeyInjection {
 public:
  struct State {
    std::mutex mutex;
    std::vector<std::string> events;            // "press 0x11", "click 0x56", "release 0x11", "release held"
    std::map<std::string, std::string> fail;    // event -> error text
    std::function<void(const std::string&)> on_event;  // called after an event is recorded
  };

  Result<std::unique_ptr<platform::KeyInjector>> create() override;

  std::optional<std::string> create_error;  // create() fails with this text
  std::shared_ptr<State> state = std::make_shared<State>();
  std::vector<std::string> events();
};

class FakeForeground final : public platform::Foreground {
 public:
  platform::WindowId foreground_window() override;
  uint32_t window_process(platform::WindowId window) override;
  uint32_t own_process() override { return own_pid; }
  platform::IntegrityLevel integrity_level(uint32_t pid) override;

  void set_window(platform::WindowId w);
  platform::WindowId window = 0;
  std::map<platform::WindowId, uint32_t> pids;
  std::map<uint32_t, platform::IntegrityLevel> levels;  // missing: the medium level
  uint32_t own_pid = 100;

 private:
  std::mutex mutex_;
};

// An accessibility tree whose answers the test scripts.
class FakeFocus final : public platform::Focus {
 public:
  struct State {
    std::mutex mutex;
    // Answers of focused_element(), one per call; the last one repeats.
    std::vector<Result<platform::FocusedElement>> answers;
    std::function<void()> before_answer;  // runs before each answer (a test may block here)
    int queries = 0;
    int warm_ups = 0;
  };

  Result<std::unique_ptr<platform::FocusSession>> connect() override;

  bool connect_fails = false;
  int connects = 0;
  std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace ravlen::testing
