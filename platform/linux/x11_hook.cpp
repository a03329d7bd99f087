/*
 * Reports key and button events to a callback through the RECORD extension and can hold one key
 * combination as a grab. install() opens the connections and starts the recording, but events are
 * pumped only while a thread sits in run(). That thread hands records to on_record(), which calls
 * the callback, and discards what the grab delivers. set_grab() may come from another thread, so
 * grab_ and grabbed_ are under grab_mutex_. remove() asks run() to stop and waits for close_all(),
 * which ends the recording and closes the connections.
 */
#include "x11_hook.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstring>
#include <vector>

#include <fmt/format.h>

// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include "xlib.h"
// clang-format on

#include "ravlen/platform/x11_keycodes.h"
#include "x11_error_trap.h"

namespace ravlen::platform::os {
namespace {

// The modifier masks that stand for one modifier flag: the masks of the X
// modifiers that hold the flag's left or right key (Alt may be Mod1 for the
// left key and Mod5 for AltGr on some layouts).
std::vector<unsigned> masks_of_keys(XModifierKeymap* map, std::initializer_list<uint32_t> virtual_keys) {
  std::vector<unsigned> masks;
  for (uint32_t vk : virtual_keys) {
    for (uint8_t keycode : keycodes_of_virtual_key(vk)) {
      // The map has eight rows of max_keypermod keycodes, one row per modifier, and the row number
      // is the mask's bit. If Num Lock (144, keycode 77) sits in row 4, the mask is 1 << 4, or
      // Mod2Mask.
      for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
          if (map->modifiermap[mod * map->max_keypermod + i] != keycode) continue;
          unsigned mask = 1u << mod;
          bool known = false;
          for (unsigned m : masks) known = known || m == mask;
          if (!known) masks.push_back(mask);
        }
      }
    }
  }
  return masks;
}

// Every modifier state in which the combination counts as pressed: one mask
// per required flag (any of its alternatives), plus any set of lock keys.
std::vector<unsigned> grab_states(Display* d, uint8_t flags) {
  // XGrabKey matches the modifier state exactly, so a grab for Ctrl alone would miss the key while
  // Num Lock is on. With Num Lock on Mod2 (16), flags 1 gives 4, 6, 20 and 22: Ctrl alone, with
  // Caps Lock, with Num Lock, and with both. An empty result means that the combination cannot be
  // formed.
  XModifierKeymap* map = XGetModifierMapping(d);
  if (!map) return {};
  struct Flag {
    uint8_t bit;
    std::vector<unsigned> masks;
  };
  std::vector<Flag> wanted = {
      {1, {ControlMask}},
      {2, masks_of_keys(map, {164, 165})},
      {4, {ShiftMask}},
      {8, masks_of_keys(map, {91, 92})},
  };
  std::vector<unsigned> locks = {LockMask};
  for (unsigned m : masks_of_keys(map, {144, 145})) {
    if (m != LockMask) locks.push_back(m);
  }
  XFreeModifiermap(map);

  std::vector<unsigned> states = {0};
  for (const Flag& f : wanted) {
    if (!(flags & f.bit)) continue;
    if (f.masks.empty()) return {};  // no X modifier gives this flag
    // Each required flag multiplies the states by its alternatives: Ctrl and Alt, with Alt on Mod1
    // and Mod5, turn {4} into {12, 132}.
    std::vector<unsigned> next;
    for (unsigned s : states) {
      for (unsigned m : f.masks) next.push_back(s | m);
    }
    states = std::move(next);
  }
  std::vector<unsigned> out;
  for (unsigned s : states) {
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      unsigned state = s;
      for (size_t i = 0; i < locks.size(); ++i) {
        if (subset & (1u << i)) state |= locks[i];
      }
      out.push_back(state);
    }
  }
  return out;
}

class RecordInstall final : public HookInstall {
 public:
  RecordInstall(HookCallback callback) : callback_(std::move(callback)) {}
  ~RecordInstall() override { close_all(); }

  Status open() {
    control_ = XOpenDisplay(nullptr);
    if (!control_) return Error("cannot open the X display", kHookNoDisplay);
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) {
      return Error("the X server has no RECORD extension", kHookNoRecord);
    }
    data_ = XOpenDisplay(nullptr);
    grab_ = XOpenDisplay(nullptr);
    if (!data_ || !grab_) return Error("cannot open the X display", kHookNoDisplay);
    // A held grabbed key repeats as presses alone, without a release
    // between them.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(grab_, True, &supported);

    XRecordRange* range = XRecordAllocRange();
    if (!range) return Error("out of memory", kHookRefused);
    // The range spans core event codes 2 to 5, key and button presses and releases; pointer motion
    // is 6 and stays out.
    range->device_events.first = KeyPress;
    range->device_events.last = ButtonRelease;
    XRecordClientSpec clients = XRecordAllClients;
    {
      // Creating a context gives an id at once, and a refusal arrives only as a later error. The
      // sync also makes sure that the server knows the context before data_, a different
      // connection, enables it.
      XErrorTrap trap(control_);
      context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
      int error = trap.sync();
      if (error != 0 || context_ == 0) {
        XFree(range);
        context_ = 0;
        return Error(fmt::format("the X server refused a record context (error {})", error), kHookRefused);
      }
    }
    XFree(range);
    // The asynchronous form returns at once, where the plain one would block until the context is
    // disabled. Xlib keeps the raw pointer to this object for on_record().
    if (!XRecordEnableContextAsync(data_, context_, &RecordInstall::on_record, reinterpret_cast<XPointer>(this))) {
      return Error("the X server refused to record input", kHookRefused);
    }
    // The request waits in Xlib's buffer until flushed; recording starts
    // when the server has it.
    XFlush(data_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return Error("cannot create an event descriptor", kHookRefused);
    return {};
  }

  Status set_grab(std::optional<KeyGrab> grab) override {
    std::lock_guard l(grab_mutex_);
    if (!grab_) return Error("the hook is gone");
    // The old grab goes first, so any failure below leaves no grab at all, and an empty argument
    // simply releases the key.
    ungrab_locked();
    if (!grab) return {};
    std::vector<uint8_t> keycodes = keycodes_of_virtual_key(grab->virtual_key);
    if (keycodes.empty()) return errorf("no key gives key code {}", grab->virtual_key);
    std::vector<unsigned> states = grab_states(grab_, grab->modifiers);
    if (states.empty()) return Error("the keyboard has no modifier for the combination");
    Window root = DefaultRootWindow(grab_);
    int error = 0;
    {
      XErrorTrap trap(grab_);
      // A key code can have several keycodes, and each needs every state: Enter (13) gives 36 and
      // 104, so four states make eight grabs.
      for (uint8_t keycode : keycodes) {
        for (unsigned state : states) {
          XGrabKey(grab_, keycode, state, root, True, GrabModeAsync, GrabModeAsync);
          // Noted before the outcome is known, so that a partly refused set can be released as a
          // whole; ungrabbing a combination that was not obtained has no effect.
          grabbed_.emplace_back(keycode, state);
        }
      }
      // The trap has to end with this block, because ungrab_locked() takes a trap of its own and
      // the two would deadlock.
      error = trap.sync();
    }
    if (error != 0) {
      ungrab_locked();
      if (error == BadAccess) return Error("another program holds the key combination", kHookGrabTaken);
      return errorf("the X server refused the key grab (error {})", error);
    }
    return {};
  }

  Status run() override {
    std::array<pollfd, 3> fds{};
    fds[0] = {ConnectionNumber(data_), POLLIN, 0};
    fds[1] = {ConnectionNumber(grab_), POLLIN, 0};
    fds[2] = {wake_, POLLIN, 0};
    Status result;
    while (!removed_.load()) {
      XRecordProcessReplies(data_);
      drain_grab_events();
      if (removed_.load()) break;
      // Xlib may already hold record replies it read from the socket while
      // doing something else, and the socket then stays quiet: look again
      // at least every 50 ms.
      if (::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR) {
        result = Error("waiting for input failed");
        break;
      }
      if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP)) {
        result = Error("the X display connection broke");
        break;
      }
      if (fds[2].revents & POLLIN) {
        // Reading resets the eventfd's counter; otherwise poll would keep returning at once.
        uint64_t n;
        [[maybe_unused]] ssize_t r = ::read(wake_, &n, sizeof n);
      }
    }
    // Closing happens here, on the thread that pumped the connections, so they are not closed
    // under a running loop.
    close_all();
    return result;
  }

  void remove() override {
    // Set before the wake-up, so that a run() woken by it finds the flag and leaves its loop.
    removed_.store(true);
    if (wake_ >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t r = ::write(wake_, &one, sizeof one);
    }
    std::unique_lock l(closed_mutex_);
    // If close_all() has already finished, closed_ ends the wait at once; otherwise it gives up
    // after three seconds.
    closed_cv_.wait_for(l, std::chrono::seconds(3), [&] { return closed_; });
  }

 private:
  static void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* self = reinterpret_cast<RecordInstall*>(closure);
    // data_len counts units of four bytes. The first byte is the event type, whose top bit marks a
    // sent event and is masked off; the second is the keycode or button number.
    if (data->category == XRecordFromServer && data->data_len * 4 >= 2) {
      int type = data->data[0] & 0x7f;
      unsigned detail = data->data[1];
      HookEvent event;
      bool known = true;
      switch (type) {
        case KeyPress:
        case KeyRelease:
          event.kind = type == KeyPress ? HookEvent::Kind::KeyDown : HookEvent::Kind::KeyUp;
          event.virtual_key = virtual_key_of_keycode(detail);
          // The event's time, bytes 4 to 7 of the wire event.
          if (data->data_len * 4 >= 8) std::memcpy(&event.time, data->data + 4, sizeof event.time);
          break;
        case ButtonPress:
        case ButtonRelease:
          // Buttons 4 to 7 are the turns of the wheels.
          if (detail >= 4 && detail <= 7) {
            event.kind = HookEvent::Kind::Wheel;
            // A wheel notch arrives as a press and a release; passing on the press alone gives one
            // event per notch.
            known = type == ButtonPress;
          } else {
            event.kind = type == ButtonPress ? HookEvent::Kind::ButtonDown : HookEvent::Kind::ButtonUp;
          }
          event.button = detail;
          break;
        default:
          known = false;
      }
      if (known && !self->removed_.load()) self->callback_(event);
    }
    // The callback owns the intercepted data, so it is freed for ignored categories and events
    // too.
    XRecordFreeData(data);
  }

  // The record context reports grabbed keys as well, so the copies delivered to grab_ are thrown
  // away; left unread, they would pile up in Xlib's queue.
  void drain_grab_events() {
    std::lock_guard l(grab_mutex_);
    if (!grab_) return;
    while (XPending(grab_) > 0) {
      XEvent ev;
      XNextEvent(grab_, &ev);
    }
  }

  // Needs grab_mutex_ held, grab_ open and no XErrorTrap alive on this thread.
  void ungrab_locked() {
    if (grabbed_.empty()) return;
    Window root = DefaultRootWindow(grab_);
    XErrorTrap trap(grab_);
    for (auto [keycode, state] : grabbed_) XUngrabKey(grab_, keycode, state, root);
    trap.sync();
    grabbed_.clear();
  }

  // Runs at the end of run() and again in the destructor; each handle is cleared once closed, so
  // the second pass finds nothing to close.
  void close_all() {
    {
      std::lock_guard l(grab_mutex_);
      if (grab_) {
        ungrab_locked();
        XCloseDisplay(grab_);
        grab_ = nullptr;
      }
    }
    if (control_) {
      if (context_ != 0) {
        // The context is ended through control_ because data_ is taken up by the recording. XSync
        // makes the server handle both requests before the connections close.
        XRecordDisableContext(control_, context_);
        XRecordFreeContext(control_, context_);
        XSync(control_, False);
        context_ = 0;
      }
      XCloseDisplay(control_);
      control_ = nullptr;
    }
    if (data_) {
      XCloseDisplay(data_);
      data_ = nullptr;
    }
    if (wake_ >= 0) {
      ::close(wake_);
      wake_ = -1;
    }
    std::lock_guard l(closed_mutex_);
    // Set last, so a remove() that sees it knows the connections are gone.
    closed_ = true;
    closed_cv_.notify_all();
  }

  HookCallback callback_;
  Display* control_ = nullptr;  // creates and ends the record context
  Display* data_ = nullptr;     // receives the recorded events
  Display* grab_ = nullptr;     // holds the key grab; under grab_mutex_
  XRecordContext context_ = 0;
  int wake_ = -1;
  std::atomic<bool> removed_{false};
  std::mutex grab_mutex_;
  std::vector<std::pair<uint8_t, unsigned>> grabbed_;  // under grab_mutex_
  std::mutex closed_mutex_;
  std::condition_variable closed_cv_;
  bool closed_ = false;  // under closed_mutex_
};

}  // namespace

Result<std::shared_ptr<HookInstall>> X11KeyHook::install(HookCallback callback) {
  auto hook = std::make_shared<RecordInstall>(std::move(callback));
  // On failure the last reference goes away here, and the destructor closes whatever open() had
  // managed to open.
  if (auto s = hook->open(); !s) return s.error();
  return std::shared_ptr<HookInstall>(hook);
}

}  // namespace ravlen::platform::os
