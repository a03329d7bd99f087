/*
 * Scripted versions of the clipboard, key injection, foreground window and accessibility focus.
 * Clipboard writes of each kind build a complete new content plus a text record and go through one
 * private write(), where counting and planned failures happen. Injectors and focus sessions share
 * ownership of the State of the fake that made them, so a test can script and inspect them through
 * the fake while the code under test holds them. Their hooks are copied under the lock and called
 * after it is released, so a hook may itself read or change the state.
 */
#include "text_fakes.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ravlen::testing {

namespace {
Error busy() { return Error("clipboard busy"); }
}  // namespace

Result<std::vector<std::string>> FakeClipboard::read_files() {
  std::lock_guard l(mutex_);
  if (reads_fail_) return busy();
  if (!content_.files) return Error("no file list");
  return *content_.files;
}

Result<platform::ClipboardImage> FakeClipboard::read_image() {
  std::lock_guard l(mutex_);
  if (reads_fail_) return busy();
  if (!content_.image) return Error("no image");
  return *content_.image;
}

Result<std::string> FakeClipboard::read_text() {
  std::lock_guard l(mutex_);
  if (reads_fail_) return busy();
  if (!content_.text) return Error("no text");
  return *content_.text;
}

Result<std::string> FakeClipboard::read_html() {
  std::lock_guard l(mutex_);
  if (reads_fail_) return busy();
  if (!content_.html) return Error("no html");
  return *content_.html;
}

// Each attempt takes the next index, failed ones included, but a failed attempt leaves both the
// record list and the previous content untouched.
Status FakeClipboard::write(std::string record, Content c) {
  std::lock_guard l(mutex_);
  int call = write_calls_++;
  if (std::find(failing_.begin(), failing_.end(), call) != failing_.end()) return busy();
  writes_.push_back(std::move(record));
  content_ = std::move(c);
  return {};
}

Status FakeClipboard::write_text(std::string_view text) {
  Content c;
  c.text = std::string(text);
  return write(fmt::format("text:{}", text), std::move(c));
}

Status FakeClipboard::write_html(std::string_view html, std::optional<std::string_view> alt_text) {
  Content c;
  c.html = std::string(html);
  if (alt_text) c.text = std::string(*alt_text);
  // Without an alternative the record ends in "-" and the content has no text, so a following
  // read_text() fails with "no text".
  return write(fmt::format("html:{}|{}", html, alt_text ? *alt_text : "-"), std::move(c));
}

Status FakeClipboard::write_image(const platform::ClipboardImage& image) {
  Content c;
  c.image = image;
  return write(fmt::format("image:{}", image.png), std::move(c));
}

Status FakeClipboard::write_files(const std::vector<std::string>& paths) {
  Content c;
  c.files = paths;
  return write(fmt::format("files:{}", fmt::join(paths, ",")), std::move(c));
}

FakeClipboard::Content FakeClipboard::get() {
  std::lock_guard l(mutex_);
  return content_;
}

// Replaces the content without going through write(): nothing is recorded, no index is used up and
// a planned failure does not apply, as if another program had filled the clipboard.
void FakeClipboard::set(Content c) {
  std::lock_guard l(mutex_);
  content_ = std::move(c);
}

std::vector<std::string> FakeClipboard::writes() {
  std::lock_guard l(mutex_);
  return writes_;
}

void FakeClipboard::set_reads_fail(bool fail) {
  std::lock_guard l(mutex_);
  reads_fail_ = fail;
}

void FakeClipboard::fail_write(int n) {
  std::lock_guard l(mutex_);
  // Turns the relative number into an absolute attempt index. After three attempts, fail_write(1)
  // stores 3 + 1 = 4: the attempt with index 3 succeeds and the one with index 4 fails.
  failing_.push_back(write_calls_ + n);
}

namespace {

class FakeInjector final : public platform::KeyInjector {
 public:
  explicit FakeInjector(std::shared_ptr<FakeKeyInjection::State> s) : s_(std::move(s)) {}
  // The width of 4 includes the "0x" prefix, so key 8 is recorded as "press 0x08"; keys in
  // State::fail must match this text exactly.
  Status press(platform::VirtualKey vk) override { return event(fmt::format("press {:#04x}", vk)); }
  Status release(platform::VirtualKey vk) override { return event(fmt::format("release {:#04x}", vk)); }
  Status click(platform::VirtualKey vk) override { return event(fmt::format("click {:#04x}", vk)); }
  Status release_held_modifiers() override { return event("release held"); }

 private:
  // The event is recorded and the hook called even when the event is set to fail; the error is
  // returned last. Entries in `fail` are not used up, so each repeat of the same event fails too.
  Status event(std::string e) {
    std::function<void(const std::string&)> hook;
    std::optional<std::string> err;
    {
      std::lock_guard l(s_->mutex);
      s_->events.push_back(e);
      if (auto it = s_->fail.find(e); it != s_->fail.end()) err = it->second;
      hook = s_->on_event;
    }
    if (hook) hook(e);
    if (err) return Error(*err);
    return {};
  }
  std::shared_ptr<FakeKeyInjection::State> s_;
};

class FakeSession final : public platform::FocusSession {
 public:
  explicit FakeSession(std::shared_ptr<FakeFocus::State> s) : s_(std::move(s)) {}
  Result<platform::FocusedElement> focused_element() override {
    std::function<void()> hook;
    {
      std::lock_guard l(s_->mutex);
      hook = s_->before_answer;
    }
    if (hook) hook();
    // The lock is taken again only after the hook, so a hook that blocks does not hold up the
    // test, and answers it changes are used for this very query.
    std::lock_guard l(s_->mutex);
    int n = s_->queries++;
    if (s_->answers.empty()) return Error("no focused element");
    // With two answers, successive calls use indexes 0, 1, 1 and so on. The empty check above must
    // come first, since size() - 1 would wrap around on an empty list.
    return s_->answers[std::min<size_t>(n, s_->answers.size() - 1)];
  }
  void warm_up() override {
    std::lock_guard l(s_->mutex);
    ++s_->warm_ups;
  }

 private:
  std::shared_ptr<FakeFocus::State> s_;
};

}  // namespace

Result<std::unique_ptr<platform::KeyInjector>> FakeKeyInjection::create() {
  if (create_error) return Error(*create_error);
  return std::unique_ptr<platform::KeyInjector>(std::make_unique<FakeInjector>(state));
}

std::vector<std::string> FakeKeyInjection::events() {
  std::lock_guard l(state->mutex);
  return state->events;
}

platform::WindowId FakeForeground::foreground_window() {
  std::lock_guard l(mutex_);
  return window;
}

void FakeForeground::set_window(platform::WindowId w) {
  std::lock_guard l(mutex_);
  window = w;
}

uint32_t FakeForeground::window_process(platform::WindowId w) {
  std::lock_guard l(mutex_);
  auto it = pids.find(w);
  // A window without an entry reports process 0 rather than an error.
  return it == pids.end() ? 0 : it->second;
}

platform::IntegrityLevel FakeForeground::integrity_level(uint32_t pid) {
  std::lock_guard l(mutex_);
  auto it = levels.find(pid);
  if (it == levels.end()) return {platform::kMediumIntegrity, false};
  return it->second;
}

Result<std::unique_ptr<platform::FocusSession>> FakeFocus::connect() {
  // Counts attempts, so connections refused through connect_fails are included.
  ++connects;
  if (connect_fails) return Error("accessibility bus unreachable");
  return std::unique_ptr<platform::FocusSession>(std::make_unique<FakeSession>(state));
}

}  // namespace ravlen::testing
