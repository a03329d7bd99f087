#pragma once
// Publishing the state: every change ends here. The tray's texts and image
// are worked out for the current state and handed to the main thread, and
// the page gets the event "status" with a fresh snapshot. Also the tray icon
// itself: its menu, its construction, its repair, and the menu's actions.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shared.h"

namespace ravlen {

enum class TrayImage : uint8_t { Ready, Recording, Busy };

// What the main thread applies to the tray: the texts of the items status,
// open, problem, report and quit, the update item's text, and the image.
struct TrayJob {
  std::array<std::string, 5> texts;
  std::optional<std::string> update_text;
  TrayImage image = TrayImage::Ready;
  bool operator==(const TrayJob&) const = default;
};

struct TrayStatus {
  std::string_view key;  // a string-table key
  TrayImage image;
  bool operator==(const TrayStatus&) const = default;
};

namespace main {

// The status line's key and the image for a state (first matching rule wins).
TrayStatus choose_tray_status(Phase phase, bool cloud_usable, bool hotkey_failed, bool hotkey_elevated,
                              bool esc_hint, bool limit_warn);

// t(lang, key) of each key with every "{key}" replaced by the label.
std::array<std::string, 5> tray_texts(const std::array<std::string_view, 5>& keys, UiLang lang,
                                      std::string_view label);

// The tray job for the current state.
TrayJob tray_job(Shared& shared);

// Queues the tray job on the main thread and sends "status". Any thread;
// never waits for the main thread; never fails towards its caller.
void publish_state(Shared& shared);
// Stores the live text of a cloud dictation and sends "status"; the tray is left alone.
void emit_status(Shared& shared, std::string text);

// Builds the tray icon with its menu and stores the handles (main thread).
Status build_tray_menu(Shared& shared);
// Applies a job, rebuilding the icon when it is missing or stale (main thread).
void apply_tray_update(Shared& shared, const TrayJob& job);
// False when the icon is stale.
bool update_tray_items(TrayHandles& handles, const TrayJob& job);

// The menu's actions (main thread).
void on_tray_menu_event(Shared& shared, const std::string& id);
void send_manual_report(Shared& shared);
void open_problem_form(Shared& shared);

// The workers behind the menu items "report" and "update", set by the
// start-up once the diagnostics and update modules run. Unset, "report" only
// clears its sending flag again and "update" only shows the window and logs
// that there is no update.
void set_manual_report_worker(std::function<void(std::shared_ptr<Shared>)> worker);
void set_update_installer(std::function<void(std::shared_ptr<Shared>)> installer);
// Runs the update installer set above; unset, logs "ravlen: update failed: no update".
void install_update(Shared& shared);

std::string_view tray_image_png(TrayImage image);

}  // namespace main
}  // namespace ravlen
