#pragma once
// Key injection through XTest and the foreground window through EWMH, on X11.
#include <memory>
#include <mutex>

#include "ravlen/platform/foreground.h"
#include "ravlen/platform/key_inject.h"

namespace ravlen::platform::os {

class XTestKeyInjection final : public KeyInjection {
 public:
  Result<std::unique_ptr<KeyInjector>> create() override;
};

class XcbConnection;

// The active window from the window manager (_NET_ACTIVE_WINDOW), or without
// one the top-level window that holds the input focus; its process from
// _NET_WM_PID. X11 has no integrity levels: every process counts as the
// user's own (medium) level, so no window is ever "elevated".
class X11Foreground final : public Foreground {
 public:
  X11Foreground();
  ~X11Foreground() override;
  WindowId foreground_window() override;
  uint32_t window_process(WindowId window) override;
  uint32_t own_process() override;
  IntegrityLevel integrity_level(uint32_t pid) override;

 private:
  XcbConnection* connection();  // under mutex_
  std::mutex mutex_;
  std::unique_ptr<XcbConnection> conn_;
};

}  // namespace ravlen::platform::os
