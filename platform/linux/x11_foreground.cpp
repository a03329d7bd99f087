/*
 * Answers which window is active and which process owns it from window properties, over one XCB
 * connection kept between calls. Both server lookups take mutex_ before calling connection(), and
 * report failure as 0.
 */
#include <unistd.h>

#include <cstring>

#include "x11_input.h"
#include "xcb_util.h"

namespace ravlen::platform::os {
namespace {

// The first 32-bit value of a property, none when it is absent.
std::optional<uint32_t> card32(XcbConnection& conn, xcb_window_t window, const char* name) {
  xcb_atom_t atom = conn.atom(name);
  if (atom == XCB_NONE) return std::nullopt;
  auto prop = conn.get_property(window, atom, false, 64);
  // Format 32 means an array of 4-byte values; anything else cannot be read as a window or process
  // id.
  if (!prop || prop->format != 32 || prop->data.size() < 4) return std::nullopt;
  uint32_t v;
  std::memcpy(&v, prop->data.data(), 4);
  return v;
}

}  // namespace

X11Foreground::X11Foreground() = default;
X11Foreground::~X11Foreground() = default;

XcbConnection* X11Foreground::connection() {
  // A broken connection is dropped here, so the next lookup tries a fresh one.
  if (conn_ && conn_->broken()) conn_.reset();
  if (!conn_) {
    auto opened = XcbConnection::open();
    if (!opened) return nullptr;
    conn_ = std::move(*opened);
  }
  return conn_.get();
}

WindowId X11Foreground::foreground_window() {
  std::lock_guard l(mutex_);
  XcbConnection* conn = connection();
  if (!conn) return 0;
  if (auto active = card32(*conn, conn->root(), "_NET_ACTIVE_WINDOW"); active && *active != 0) return *active;

  // No window manager: the top-level window that holds the input focus.
  xcb_connection_t* c = conn->get();
  XcbPtr<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return 0;
  xcb_window_t w = focus->focus;
  // Climbs to the child of the root: an input field inside a frame leads to the frame, whose
  // parent is the root, so the frame is returned. The limit bounds the round trips.
  for (int depth = 0; depth < 64; ++depth) {
    XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!tree) return 0;
    if (tree->parent == conn->root() || tree->parent == XCB_NONE) return w;
    w = tree->parent;
  }
  return 0;
}

uint32_t X11Foreground::window_process(WindowId window) {
  std::lock_guard l(mutex_);
  XcbConnection* conn = connection();
  // X ids have 32 bits; the cast would turn a larger value into another window's id.
  if (!conn || window == 0 || window > UINT32_MAX) return 0;
  return card32(*conn, static_cast<xcb_window_t>(window), "_NET_WM_PID").value_or(0);
}

uint32_t X11Foreground::own_process() { return static_cast<uint32_t>(::getpid()); }

IntegrityLevel X11Foreground::integrity_level(uint32_t) { return {kMediumIntegrity, false}; }

}  // namespace ravlen::platform::os
