#pragma once
// The whole program as a user runs it, for desktop and end-to-end tests: a
// private X server and session bus with a stand-in notification-area host,
// a PulseAudio server, and private XDG folders. The program runs as a child
// process whose standard error the test reads; its tray is read over D-Bus
// and its window found and closed through the X server.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemons.h"
#include "ravlen/files.h"
#include "shell/tray_bus.h"
// After GoogleTest: Xlib's macros would hide names of both.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#undef Status
#undef None

namespace ravlen::testing {

class ProgramSession {
 public:
  static std::unique_ptr<ProgramSession> start() {
    auto s = std::unique_ptr<ProgramSession>(new ProgramSession());
    auto desktop = DesktopSession::start();
    if (!desktop) {
      ADD_FAILURE() << desktop.error().text();
      return nullptr;
    }
    s->desktop = std::move(*desktop);
    auto pulse = PulseDaemon::start();
    if (!pulse) {
      ADD_FAILURE() << pulse.error().text();
      return nullptr;
    }
    s->pulse = std::move(*pulse);
    auto w = ChildProcess::start({{RAVLEN_SNI_WATCHER}, s->desktop->env(), s->dir / "watcher.out", {}});
    if (!w) {
      ADD_FAILURE() << w.error().text();
      return nullptr;
    }
    s->watcher = std::move(*w);
    if (!s->wait_for([&] { return s->watcher_output().find("ready") != std::string::npos; })) return nullptr;
    for (const char* d : {"home", "config", "data", "state"}) std::filesystem::create_directories(s->dir / d);
    return s;
  }

  // The program's environment: the session's, PulseAudio's and the folders.
  std::map<std::string, std::string> env() const {
    auto e = desktop->env();
    for (const auto& [k, v] : pulse->env()) e[k] = v;
    e["HOME"] = (dir / "home").string();
    e["XDG_CONFIG_HOME"] = (dir / "config").string();
    e["XDG_DATA_HOME"] = (dir / "data").string();
    e["XDG_STATE_HOME"] = (dir / "state").string();
    e["NO_AT_BRIDGE"] = "1";
    return e;
  }

  // Starts the program; its standard output and error go to "<name>.log".
  ChildProcess run(const std::string& binary, const std::vector<std::string>& args, const std::string& name,
                   const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    auto e = env();
    for (const auto& [k, v] : extra) e[k] = v;
    auto p = ChildProcess::start({argv, e, dir / (name + ".log"), {}});
    EXPECT_TRUE(p.ok()) << (p ? "" : p.error().text());
    return p ? std::move(*p) : ChildProcess();
  }
  std::string log(const std::string& name) const { return files::read_file(dir / (name + ".log"), 1 << 24).value_or(""); }
  size_t count(const std::string& name, const std::string& line) const {
    const std::string text = log(name);
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }

  std::string watcher_output() const { return files::read_file(dir / "watcher.out", 1 << 24).value_or(""); }
  // The items the host has seen registered, in order.
  std::vector<std::string> tray_items() const {
    std::vector<std::string> out;
    const std::string text = watcher_output();
    for (size_t at = text.find("registered "); at != std::string::npos; at = text.find("registered ", at + 1)) {
      size_t end = text.find('\n', at);
      out.push_back(text.substr(at + 11, end - at - 11));
    }
    return out;
  }
  TrayMenu tray_menu(const std::string& item) const { return read_tray_menu(desktop->bus_address(), item); }

  // Top-level windows with this title that are shown.
  std::vector<Window> windows(const std::string& title) const {
    std::vector<Window> out;
    Display* d = XOpenDisplay(desktop->display().c_str());
    if (!d) return out;
    // A window may go between the listing and the questions about it; Xlib's
    // default handler would end the test process on that BadWindow.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
          if (title == name) out.push_back(children[i]);
          XFree(name);
        }
      }
      if (children) XFree(children);
    }
    XCloseDisplay(d);
    XSetErrorHandler(previous);
    return out;
  }
  // Asks the window to close, as its close button does.
  void close_window(Window w) const {
    Display* d = XOpenDisplay(desktop->display().c_str());
    if (!d) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
  }

  // Polls until pred holds (the limit only stops a broken run).
  template <typename Pred>
  static bool wait_for(Pred pred) {
    return eventually(pred, std::chrono::seconds(60));
  }

  TempDir dir;
  std::unique_ptr<DesktopSession> desktop;
  std::unique_ptr<PulseDaemon> pulse;
  ChildProcess watcher;

 private:
  ProgramSession() = default;
};

}  // namespace ravlen::testing
