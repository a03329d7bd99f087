#pragma once
// Small helpers around one XCB connection: opening it with a hidden window of
// our own, atoms, properties and waiting for events with a time limit.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ravlen/error.h"

namespace ravlen::platform::os {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;
using XcbEvent = XcbPtr<xcb_generic_event_t>;

class XcbConnection {
 public:
  // Connects to $DISPLAY and creates an unmapped window that receives
  // property changes (clipboard transfers and time stamps arrive there).
  static Result<std::unique_ptr<XcbConnection>> open();
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }
  xcb_window_t window() const { return window_; }
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  xcb_atom_t atom(std::string_view name);
  std::string atom_name(xcb_atom_t atom);

  // The next event, or null when none came before the deadline (or the
  // connection broke).
  XcbEvent wait_event(std::chrono::steady_clock::time_point deadline);

  struct Property {
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    std::string data;
  };
  // The whole value of a property (none when it does not exist); limit is
  // the most bytes accepted.
  Result<Property> get_property(xcb_window_t window, xcb_atom_t property, bool remove, size_t limit);

 private:
  XcbConnection() = default;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t window_ = 0;
  std::map<std::string, xcb_atom_t, std::less<>> atoms_;
  std::map<xcb_atom_t, std::string> names_;
};

}  // namespace ravlen::platform::os
