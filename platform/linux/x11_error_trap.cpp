/*
 * Records the first error code of one display by swapping Xlib's handler, with g_mutex held from
 * constructor to destructor, so a second trap nested on the same thread would deadlock.
 */
#include "x11_error_trap.h"

#include <mutex>

namespace ravlen::platform::os {
namespace {

std::mutex g_mutex;  // one trap at a time
Display* g_display = nullptr;
int g_error = 0;
XErrorHandler g_previous = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_display) {
    if (g_error == 0) g_error = event->error_code;
    return 0;
  }
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) {
  g_mutex.lock();
  XSync(display, False);  // errors of earlier requests are not ours to catch
  g_display = display;
  g_error = 0;
  g_previous = XSetErrorHandler(trap_handler);
}

XErrorTrap::~XErrorTrap() {
  // Errors still in flight must arrive while trap_handler is installed, or the previous handler
  // would get them.
  XSync(g_display, False);
  XSetErrorHandler(g_previous);
  g_display = nullptr;
  g_previous = nullptr;
  g_mutex.unlock();
}

int XErrorTrap::sync() {
  XSync(g_display, False);
  int code = g_error;
  g_error = 0;
  return code;
}

}  // namespace ravlen::platform::os
