/*
 * Shows a labelled window for whichever thread asks, building it on a detached thread when it does
 * not exist yet. show_window places an existing window at once; otherwise it claims g_creating and
 * starts the thread that runs create_window. Both routes end in place_window. g_creating is the
 * one state they share and keeps show_window to a single builder thread at a time.
 */
#include "shell/window.h"

#include <atomic>

#include "ravlen/log.h"
#include "ravlen/platform/shell.h"
#include "ravlen/thread.h"
#include "shell/tray_images.h"
#include "shell/ui_strings.h"

namespace ravlen::main {

namespace {
std::atomic<bool> g_creating{false};
}  // namespace

bool window_creation_running() { return g_creating.load(); }

void show_window(Shared& shared, const std::string& label) {
  platform::Shell& shell = platform::shell();
  if (shell.window_exists(label)) {
    place_window(label);
    return;
  }
  if (g_creating.exchange(true)) return;  // the creating thread shows what it builds
  // The detached thread can outlive the caller's reference, so it holds its own share of Shared.
  std::shared_ptr<Shared> self = shared.shared_from_this();
  auto thread = spawn_named("ravlen-window", [self, label] {
    // Clears the flag however create_window returns; left set, it would block later creations.
    struct Clear {
      ~Clear() { g_creating.store(false); }
    } clear;
    create_window(*self, label);
  });
  // Without a thread no Clear runs, so the flag is taken back here.
  if (!thread) {
    g_creating.store(false);
    return;
  }
  thread->detach();
}

void create_window(Shared& shared, const std::string& label) {
  platform::Shell& shell = platform::shell();
  if (shell.window_exists(label)) {
    place_window(label);
    return;
  }
  const UiLang lang = shared.ui_language();
  platform::WindowOptions options;
  options.label = label;
  options.path = "index.html";
  options.title = strings::t(lang, "title_main");
  options.width = 480;
  options.height = 720;
  options.centered = true;
  options.icon_png = std::string(tray_images::ready());
  if (auto built = shell.build_window(options); !built) {
    logf("ravlen: window {}: {}", label, built.error().text());
    return;
  }
  logf("ravlen: window {} built", label);
  place_window(label);
}

void place_window(const std::string& label) {
  platform::Shell& shell = platform::shell();
  auto rect = shell.outer_rect(label);
  auto monitors = rect ? shell.monitors() : std::nullopt;
  // If the position or the monitors cannot be read, the window stays where it is.
  if (rect && monitors && !monitors->empty()) {
    const int cx = rect->x + rect->width / 2, cy = rect->y + rect->height / 2;
    bool on_screen = false;
    for (const platform::Rect& m : *monitors)
      on_screen |= m.x <= cx && cx < m.x + m.width && m.y <= cy && cy < m.y + m.height;
    if (!on_screen) {
      log("ravlen: window was off screen, centred");
      (void)shell.center(label);
    }
  }
  if (shell.is_minimized(label).value_or(false)) (void)shell.unminimize(label);
  (void)shell.show(label);
  (void)shell.bring_to_front(label);
}

}  // namespace ravlen::main
