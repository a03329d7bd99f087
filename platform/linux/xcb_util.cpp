/*
 * Wraps one XCB connection: it connects, creates a small window for property events, and then
 * serves atoms, events and property values over that connection. Atom lookups fill two maps, name
 * to atom and atom to name, so either direction spares the other a round trip. Requests that need
 * an answer block for their reply, while waiting for events is bounded by a deadline.
 */
#include "xcb_util.h"

#include <poll.h>

#include <cstring>

namespace ravlen::platform::os {

Result<std::unique_ptr<XcbConnection>> XcbConnection::open() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    const char* display = std::getenv("DISPLAY");
    return errorf("cannot open the X display {}", display && *display ? display : "(DISPLAY is not set)");
  }
  // From here the object owns the connection, so the error returns below disconnect it through the
  // destructor.
  std::unique_ptr<XcbConnection> conn(new XcbConnection());
  conn->c_ = c;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from the display name: \":0.1\" gives 1, so one step is taken. Running
  // out of screens leaves rem at 0.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return Error("the X display has no screen");
  conn->root_ = it.data->root;
  conn->window_ = xcb_generate_id(c);
  uint32_t mask = XCB_CW_EVENT_MASK;
  uint32_t values[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, conn->window_, conn->root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, mask, values);
  xcb_flush(c);
  if (conn->broken()) return Error("lost the X connection");
  return conn;
}

XcbConnection::~XcbConnection() {
  if (c_) xcb_disconnect(c_);
}

xcb_atom_t XcbConnection::atom(std::string_view name) {
  if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
  // The 0 lets the server create the atom if it does not exist yet. A failed request returns
  // XCB_NONE and is not cached, so a later call asks again.
  auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.data());
  XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
  if (!reply) return XCB_NONE;
  atoms_.emplace(std::string(name), reply->atom);
  names_.emplace(reply->atom, std::string(name));
  return reply->atom;
}

std::string XcbConnection::atom_name(xcb_atom_t atom) {
  if (auto it = names_.find(atom); it != names_.end()) return it->second;
  XcbPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atom), nullptr));
  if (!reply) return {};
  // The name in the reply has no terminating zero, so its length must be passed.
  std::string name(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
  names_.emplace(atom, name);
  atoms_.emplace(name, atom);
  return name;
}

XcbEvent XcbConnection::wait_event(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The queue is looked at before the deadline, so an event that is already there is returned
    // even when the time is up.
    if (xcb_generic_event_t* e = xcb_poll_for_event(c_)) return XcbEvent(e);
    if (broken()) return nullptr;
    // The cast drops fractions: 1.6 ms left becomes 1, and the extra millisecond below makes the
    // poll wait 2 instead of waking early. Less than 1 ms left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return nullptr;
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left.count()) + 1);
  }
}

Result<XcbConnection::Property> XcbConnection::get_property(xcb_window_t window, xcb_atom_t property, bool remove,
                                                            size_t limit) {
  Property out;
  uint32_t offset = 0;  // in 32-bit units
  for (;;) {
    // Read in chunks of 1 MiB; the last chunk tells whether more follows.
    auto cookie = xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, 1 << 18);
    xcb_generic_error_t* err = nullptr;
    XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, &err));
    if (err) {
      uint8_t code = err->error_code;
      std::free(err);
      return errorf("reading a window property failed (X error {})", code);
    }
    if (!reply) return Error("lost the X connection");
    out.type = reply->type;
    out.format = reply->format;
    int len = xcb_get_property_value_length(reply.get());
    if (len > 0) out.data.append(static_cast<const char*>(xcb_get_property_value(reply.get())), len);
    // The check follows the append, so the buffer can pass the limit by up to one chunk before the
    // read is given up.
    if (out.data.size() > limit) return Error("the content is too large");
    if (reply->bytes_after == 0 || len <= 0) break;
    // A full chunk of 1,048,576 bytes moves the offset by 262,144 units.
    offset += static_cast<uint32_t>(len / 4);
  }
  // Deleted only after the whole value has been read; each error return above leaves the property
  // in place.
  if (remove) xcb_delete_property(c_, window, property);
  xcb_flush(c_);
  return out;
}

}  // namespace ravlen::platform::os
