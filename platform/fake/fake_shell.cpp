/*
 * Keeps in memory what the program asks of the desktop, for the test to inspect. Jobs for the main
 * thread queue up until run_jobs(), and window calls look up the label in windows_ and change that
 * entry or report that it is missing. mutex_ guards the private containers; jobs, the browser
 * handler and the bridge are called after it is released, so they may call the shell again. The
 * tray shows spare items by copying them into its menu.
 */
#include "fake_shell.h"

#include <algorithm>

namespace ravlen::testing {

using platform::Rect;

bool FakeShell::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  // New jobs are refused once the loop has ended, but those already queued still run in
  // run_jobs().
  if (loop_ended) return false;
  jobs_.push_back(std::move(fn));
  return true;
}

size_t FakeShell::run_jobs() {
  size_t count = 0;
  // Takes one job at a time and runs it unlocked, so it can queue another through run_on_main().
  // That one runs in this same call: one job that queues a second gives a count of 2.
  while (true) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return count;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++count;
  }
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only sets what run() returns; loop_ended stays as the test set it.
  exit_code = code;
}

bool FakeShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.count(label) != 0;
}

Status FakeShell::build_window(const platform::WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (build_fails) return Error("the window could not be made");
  if (windows_.count(options.label)) return errorf("a window labelled `{}` already exists", options.label);
  FakeWindow w;
  w.options = options;
  w.title = options.title;
  // Centred on 1920 by 1080 whatever monitor_list holds: a window of 800 by 600 lands at 560, 240.
  w.rect = Rect{(1920 - options.width) / 2, (1080 - options.height) / 2, options.width, options.height};
  w.visible = true;
  windows_.emplace(options.label, w);
  ++windows_built;
  return {};
}

std::optional<Rect> FakeShell::outer_rect(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.rect;
}

std::optional<std::vector<Rect>> FakeShell::monitors() {
  std::lock_guard lock(mutex_);
  // No value means the query failed, which differs from an empty list.
  if (monitors_fail) return std::nullopt;
  return monitor_list;
}

std::optional<bool> FakeShell::is_minimized(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.minimized;
}

// Defines a window operation whose body sees the stored window as `w`, under the lock. The body is
// variadic because the commas in center()'s Rect initialisers would otherwise split it into
// several macro arguments.
#define RAVLEN_FAKE_WINDOW_OP(name, ...)                                     \
  Status FakeShell::name(std::string_view label) {                            \
    std::lock_guard lock(mutex_);                                             \
    auto it = windows_.find(label);                                           \
    if (it == windows_.end()) return errorf("no window labelled `{}`", label); \
    FakeWindow& w = it->second;                                               \
    __VA_ARGS__;                                                                  \
    return {};                                                                \
  }

// show() leaves a minimised window minimised, and bring_to_front() just counts its calls. center()
// adds the first monitor's origin: 800 wide on a monitor at x 1920 that is 1920 wide gives x 2480.
RAVLEN_FAKE_WINDOW_OP(unminimize, w.minimized = false)
RAVLEN_FAKE_WINDOW_OP(show, w.visible = true)
RAVLEN_FAKE_WINDOW_OP(bring_to_front, ++w.raised)
RAVLEN_FAKE_WINDOW_OP(center, {
  const Rect m = monitor_list.empty() ? Rect{0, 0, 1920, 1080} : monitor_list.front();
  w.rect.x = m.x + (m.width - w.rect.width) / 2;
  w.rect.y = m.y + (m.height - w.rect.height) / 2;
})
#undef RAVLEN_FAKE_WINDOW_OP

Status FakeShell::set_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return errorf("no window labelled `{}`", label);
  it->second.title = title;
  return {};
}

Status FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  if (loop_ended) return Error("the event loop has ended");
  events_.push_back(Event{std::string(event), std::move(payload_json)});
  return {};
}

void FakeShell::open_uri(std::string uri) {
  std::function<void(const std::string&)> browser;
  {
    std::lock_guard lock(mutex_);
    uris_.push_back(uri);
    // The URI is recorded first, so a handler that calls opened_uris() finds it there.
    browser = on_open_uri;
  }
  if (browser) browser(uri);
}

std::vector<std::string> FakeShell::opened_uris() {
  std::lock_guard lock(mutex_);
  return uris_;
}

Result<std::shared_ptr<platform::Tray>> FakeShell::create_tray(const platform::TrayOptions& options) {
  if (tray_build_fails) return Error("no notification area");
  // The shared reference lets the test inspect the tray after the program has dropped its own.
  tray = std::make_shared<FakeTray>(options);
  ++trays_built;
  return std::shared_ptr<platform::Tray>(tray);
}

void FakeShell::remove_tray(std::string_view id) { removed_trays.emplace_back(id); }

std::vector<FakeShell::Event> FakeShell::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeShell::Event> FakeShell::take_events() {
  std::lock_guard lock(mutex_);
  // Copying and clearing under one lock means an event emitted meanwhile is neither lost nor
  // returned twice.
  return std::exchange(events_, {});
}

std::optional<FakeShell::FakeWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void FakeShell::close_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Erased before the bridge is told, so window_exists() is already false in its handler. An
    // unknown label tells the bridge nothing.
    windows_.erase(it);
  }
  if (bridge.window_closed) bridge.window_closed(std::string(label));
}

void FakeShell::set_window(std::string_view label, const FakeWindow& w) {
  std::lock_guard lock(mutex_);
  // Adds or replaces the whole entry without counting it in windows_built.
  windows_[std::string(label)] = w;
}

bool FakeTray::set_item_text(std::string_view id, std::string_view text) {
  bool found = false;
  // Both lists are changed, so a spare item gets its new text even while it is not shown.
  for (auto* list : {&menu, &options.spare})
    for (auto& item : *list)
      if (item.id == id) item.text = text, found = true;
  return found;
}

bool FakeTray::insert_item(std::string_view id, size_t position) {
  if (std::any_of(menu.begin(), menu.end(), [&](const auto& i) { return i.id == id; })) return false;
  auto spare = std::find_if(options.spare.begin(), options.spare.end(), [&](const auto& i) { return i.id == id; });
  // A position equal to the size appends: with 3 items, 3 is accepted and 4 refused.
  if (spare == options.spare.end() || position > menu.size()) return false;
  menu.insert(menu.begin() + static_cast<std::ptrdiff_t>(position), *spare);
  return true;
}

bool FakeTray::remove_item(std::string_view id) {
  auto it = std::find_if(menu.begin(), menu.end(), [&](const auto& i) { return i.id == id; });
  if (it == menu.end()) return false;
  // Keep its current text with the spare copy.
  for (auto& s : options.spare)
    if (s.id == id) s.text = it->text;
  // An item without a spare copy cannot be inserted again after this.
  menu.erase(it);
  return true;
}

bool FakeTray::set_tooltip(std::string_view text) {
  // Counted before the stale check, so failed attempts count too.
  ++updates;
  if (stale) return false;
  tooltip = text;
  return true;
}

bool FakeTray::set_icon(std::string_view png) {
  if (stale) return false;
  icon = png;
  return true;
}

std::vector<std::string> FakeTray::ids() const {
  std::vector<std::string> out;
  for (const auto& i : menu) out.push_back(i.id);
  return out;
}

std::string FakeTray::text(std::string_view id) const {
  for (const auto& i : menu)
    if (i.id == id) return i.text;
  // An unknown id gives the same empty text as a separator or an item without text.
  return {};
}

}  // namespace ravlen::testing
