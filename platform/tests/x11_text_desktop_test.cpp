// Text delivery on a real X server: the paste worker with the X11 clipboard
// and XTest pasting into a GTK entry, and the password probe through the
// accessibility bus. Xvfb and the private session bus are started and
// stopped by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "atspi_focus.h"
#include "daemons.h"
#include "entry_window.h"
#include "dictation/focus_probe.h"
#include "dictation/paste.h"
#include "x11_clipboard.h"
#include "x11_input.h"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
// clang-format on

namespace ravlen {
namespace {

using namespace std::chrono_literals;

using testing::EntryWindow;

// The Linux text-delivery services, installed for one test, and a paste
// worker on a thread of ours so that it ends before the display does.
struct Delivery {
  Delivery() {
    paste::TYPED_SINCE_PASTE.store(true);
    auto [tx, rx] = channel<paste::PasteRequest>();
    sender = std::move(tx);
    worker = std::thread([rx = std::move(rx)]() mutable { paste::paste_thread_main(std::move(rx), {}); });
  }
  ~Delivery() {
    sender.reset();
    worker.join();
  }

  platform::os::X11Clipboard clipboard;
  platform::os::XTestKeyInjection keys;
  platform::os::X11Foreground foreground;
  platform::ScopedService<platform::Clipboard> s1{clipboard};
  platform::ScopedService<platform::KeyInjection> s2{keys};
  platform::ScopedService<platform::Foreground> s3{foreground};
  paste::PasteSender sender;
  std::thread worker;
};

// Another program that owns the clipboard and hands its text over in an
// incremental transfer, pausing before each chunk after the first, as a busy
// owner does.
class PausingOwner {
 public:
  PausingOwner(std::vector<std::string> chunks, std::chrono::milliseconds pause)
      : d_(XOpenDisplay(nullptr)), chunks_(std::move(chunks)), pause_(pause) {
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_, atom("CLIPBOARD"), win_, CurrentTime);
    XSync(d_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~PausingOwner() {
    quit_ = true;
    thread_.join();
    XCloseDisplay(d_);
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  // The next event; false once the owner is told to stop.
  bool next(XEvent& e) {
    while (!quit_) {
      if (XPending(d_)) {
        XNextEvent(d_, &e);
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  void notify(const XSelectionRequestEvent& r, Atom property) {
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = r.requestor;
    n.xselection.selection = r.selection;
    n.xselection.target = r.target;
    n.xselection.property = property;
    n.xselection.time = r.time;
    XSendEvent(d_, r.requestor, False, 0, &n);
    XFlush(d_);
  }

  bool wait_deleted(Window w, Atom property) {
    XEvent e;
    while (next(e))
      if (e.type == PropertyNotify && e.xproperty.window == w && e.xproperty.atom == property &&
          e.xproperty.state == PropertyDelete)
        return true;
    return false;
  }

  void serve() {
    XEvent e;
    while (next(e)) {
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent r = e.xselectionrequest;
      if (r.target == atom("TARGETS")) {
        Atom offered[] = {atom("TARGETS"), atom("UTF8_STRING")};
        XChangeProperty(d_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(offered), 2);
        notify(r, r.property);
        continue;
      }
      if (r.target != atom("UTF8_STRING")) {
        notify(r, None);
        continue;
      }
      XSelectInput(d_, r.requestor, PropertyChangeMask);
      long size = 0;
      for (const auto& c : chunks_) size += static_cast<long>(c.size());
      XChangeProperty(d_, r.requestor, r.property, atom("INCR"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
      notify(r, r.property);
      // Each deletion asks for the next chunk; an empty one ends the transfer.
      for (size_t i = 0; i <= chunks_.size(); ++i) {
        if (!wait_deleted(r.requestor, r.property)) return;
        if (i > 0) std::this_thread::sleep_for(pause_);
        const std::string chunk = i < chunks_.size() ? chunks_[i] : "";
        XChangeProperty(d_, r.requestor, r.property, atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
        XFlush(d_);
      }
    }
  }

  Display* d_;
  Window win_ = 0;
  std::vector<std::string> chunks_;
  std::chrono::milliseconds pause_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

class X11TextDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = testing::DesktopSession::start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    session_ = std::move(*started);
    auto s = window.start();
    ASSERT_TRUE(s.ok()) << s.error().text();
  }

  // The accessibility helper's start and answers, and a clipboard owner's
  // first answer, are bounded in time, and a busy machine can go past the
  // bounds; the program asks again at the next question. These ask again
  // while the answer is that time ran out.
  template <typename Ask>
  static auto asked_while_out_of_time(Ask ask) {
    auto got = ask();
    for (int i = 0; i < 5 && !got.ok() && got.error().text().find("did not answer in time") != std::string::npos; ++i)
      got = ask();
    return got;
  }
  static Result<std::unique_ptr<platform::FocusSession>> connect(platform::Focus& focus) {
    return asked_while_out_of_time([&] { return focus.connect(); });
  }
  static Result<platform::FocusedElement> focused_element(platform::FocusSession& session) {
    return asked_while_out_of_time([&] { return session.focused_element(); });
  }

  std::unique_ptr<testing::DesktopSession> session_;
  EntryWindow window;
};

TEST_F(X11TextDesktop, PastesIntoAGtkEntryAndPutsThePreviousClipboardBack) {
  Delivery delivery;
  auto& sender = delivery.sender;

  ASSERT_EQ(window.ask("focus plain"), "focused plain");
  ASSERT_EQ(window.ask("copy-text previous text"), "copied");

  // The worker runs on a thread of ours so that it ends before the display.

  auto first = paste::paste(sender, "Hello");
  EXPECT_TRUE(first.ok()) << (first.ok() ? "" : first.error().debug_string());
  EXPECT_EQ(window.wait_for_text("plain", "Hello"), "Hello");
  auto second = paste::paste(sender, "wörld ✓");
  EXPECT_TRUE(second.ok()) << (second.ok() ? "" : second.error().debug_string());
  EXPECT_EQ(window.wait_for_text("plain", "Hello wörld ✓"), "Hello wörld ✓");
  // Another program reads the user's text again.
  EXPECT_EQ(window.ask("clip-text"), "clip previous text");

  // An image comes back byte for byte.
  ASSERT_EQ(window.ask("copy-image"), "copied");
  platform::os::X11Clipboard reader;
  auto before = reader.read_image();
  ASSERT_TRUE(before.ok()) << before.error().text();
  ASSERT_GT(before->png.size(), 8u);
  EXPECT_EQ(before->png.substr(1, 3), "PNG");
  auto third = paste::paste(sender, "again");
  EXPECT_TRUE(third.ok());
  EXPECT_EQ(window.wait_for_text("plain", "Hello wörld ✓ again"), "Hello wörld ✓ again");
  auto after = reader.read_image();
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_TRUE(after->png == before->png);
}

TEST_F(X11TextDesktop, HeldModifiersAreReleasedAndTheDummyKeyTypesNothing) {
  Delivery delivery;
  auto& sender = delivery.sender;
  ASSERT_EQ(window.ask("focus plain"), "focused plain");

  // The user still holds Shift and AltGr of the dictation key.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Shift_L), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_ISO_Level3_Shift), True, CurrentTime);
  XSync(d, False);

  auto out = paste::paste(sender, "plain paste");
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(window.wait_for_text("plain", "plain paste"), "plain paste");
  char held[32];
  XQueryKeymap(d, held);
  unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  EXPECT_FALSE(held[shift / 8] & (1 << (shift % 8)));

  // The dummy key reaches the window and changes nothing.
  sender.send(paste::TapDummyKey{});
  paste::sync_through(sender);
  XSync(d, False);
  EXPECT_EQ(window.ask("text plain"), "text plain paste");
  XCloseDisplay(d);
}

TEST_F(X11TextDesktop, OwnerThatNeverAnswersTimesOutAndThePasteStillWorks) {
  Delivery delivery;
  auto& sender = delivery.sender;
  auto& clipboard = delivery.clipboard;
  ASSERT_EQ(window.ask("focus plain"), "focused plain");

  // A program that takes the clipboard and then answers no request.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window silent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), silent, CurrentTime);
  XSync(d, False);

  auto text = clipboard.read_text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text(), "the clipboard owner did not answer in time");

  EXPECT_TRUE(paste::paste(sender, "still pasted").ok());
  EXPECT_EQ(window.wait_for_text("plain", "still pasted"), "still pasted");
  // Nothing could be saved, so the dictated text stays on the clipboard.
  EXPECT_EQ(window.ask("clip-text"), "clip still pasted");
  XCloseDisplay(d);
}

TEST_F(X11TextDesktop, ClipboardServesLargeContentAndReadsItBack) {
  platform::os::X11Clipboard owner;
  platform::os::X11Clipboard reader;
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_TRUE(owner.write_image({big}).ok());
  auto image = asked_while_out_of_time([&] { return reader.read_image(); });
  ASSERT_TRUE(image.ok()) << image.error().text();
  EXPECT_TRUE(image->png == big);  // through an incremental transfer
  EXPECT_FALSE(reader.read_text().ok());

  ASSERT_TRUE(owner.write_html("<b>bold</b>", "bold").ok());
  EXPECT_EQ(reader.read_html().value_or("?"), "<b>bold</b>");
  EXPECT_EQ(reader.read_text().value_or("?"), "bold");
  EXPECT_EQ(window.ask("clip-text"), "clip bold");

  ASSERT_TRUE(owner.write_files({"/tmp/a b.txt", "/tmp/c"}).ok());
  EXPECT_EQ(reader.read_files().value_or({}), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/c"}));

  // Another program takes the clipboard: our content is gone.
  ASSERT_EQ(window.ask("copy-text theirs"), "copied");
  EXPECT_EQ(reader.read_text().value_or("?"), "theirs");
  EXPECT_EQ(owner.read_text().value_or("?"), "theirs");
}

TEST_F(X11TextDesktop, ClipboardWaitsForAnOwnerThatPausesBetweenChunks) {
  // Longer than the wait for the owner's first answer.
  PausingOwner owner({"slow ", "owner"}, 1500ms);
  platform::os::X11Clipboard reader;
  // Only its first answer may run out of time on a busy machine; a reader
  // that gives up between chunks fails every time.
  auto text = asked_while_out_of_time([&] { return reader.read_text(); });
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(*text, "slow owner");
}

TEST_F(X11TextDesktop, ProbeTellsTheGtkPasswordEntryFromThePlainOne) {
  platform::os::AtspiFocus focus(RAVLEN_A11Y_HELPER);
  platform::ScopedService<platform::Focus> use(focus);

  ASSERT_EQ(window.ask("focus password"), "focused password");
  auto session = connect(focus);
  ASSERT_TRUE(session.ok()) << session.error().text();
  // The window registers with the accessibility bus, and the bus learns of
  // each focus move, on their own schedule.
  Result<platform::FocusedElement> element = Error("not asked");
  auto wait_for_focus = [&](bool password) {
    for (int i = 0; i < 250; ++i) {
      element = (*session)->focused_element();
      if (element.ok() && element->edit && element->password == password) return;
      std::this_thread::sleep_for(20ms);
    }
  };
  wait_for_focus(true);
  ASSERT_TRUE(element.ok()) << element.error().text();
  EXPECT_TRUE(element->password);
  EXPECT_TRUE(element->edit);
  EXPECT_EQ(element->toolkit, "gtk");

  // The probe gives up after 1.5 s; a busy machine may need more than that
  // for the worker's first connection, so the question is asked again until
  // an answer comes in time.
  main::FocusProbe probe;
  probe.warm_up();
  auto decided = [&] {
    main::PasswordAnswer answer = main::PasswordAnswer::Undecided;
    for (int i = 0; i < 20 && answer == main::PasswordAnswer::Undecided; ++i) answer = probe.focused_field_is_password();
    return answer;
  };
  EXPECT_EQ(decided(), main::PasswordAnswer::Yes);
  ASSERT_EQ(window.ask("focus plain"), "focused plain");
  wait_for_focus(false);
  ASSERT_TRUE(element.ok()) << element.error().text();
  EXPECT_FALSE(element->password);
  EXPECT_EQ(decided(), main::PasswordAnswer::No);
}

TEST_F(X11TextDesktop, ProbeOfALargeTreeWithoutFocusAsksOnlyWhatHadTheFocus) {
  ASSERT_EQ(window.ask("focus password"), "focused password");
  platform::os::HelperProcess helper(RAVLEN_A11Y_HELPER);
  ASSERT_TRUE(helper.start(20s).ok());
  auto probe_until = [&](const std::string& want) {
    std::string got;
    for (int i = 0; i < 250 && got != want; ++i) {
      if (i > 0) std::this_thread::sleep_for(20ms);
      got = helper.ask("probe", 10s).value_or("no answer");
    }
    return got;
  };
  ASSERT_EQ(probe_until("element 1 1 gtk"), "element 1 1 gtk");

  // A window of 2,000 rows becomes active with nothing focused in it: the
  // answer comes from the few objects that had the focus, not from a walk
  // through the rows.
  ASSERT_EQ(window.ask("show-list"), "list-active");
  EXPECT_EQ(probe_until("none"), "none");
  Result<std::string> calls = helper.ask("calls", 10s);
  ASSERT_TRUE(calls.ok()) << calls.error().text();
  ASSERT_EQ(calls->rfind("calls ", 0), 0u) << *calls;
  EXPECT_LE(std::stoi(calls->substr(6)), 20) << *calls;

  // The program's own session: nothing is focused.
  platform::os::AtspiFocus focus(RAVLEN_A11Y_HELPER);
  platform::ScopedService<platform::Focus> use(focus);
  auto session = connect(focus);
  ASSERT_TRUE(session.ok()) << session.error().text();
  Result<platform::FocusedElement> element = focused_element(**session);
  ASSERT_FALSE(element.ok());
  EXPECT_EQ(element.error().text(), "no focused element");
  main::FocusProbe probe;
  EXPECT_EQ(probe.focused_field_is_password(), main::PasswordAnswer::Undecided);
  ASSERT_EQ(window.ask("focus plain"), "focused plain");
  EXPECT_EQ(probe_until("element 0 1 gtk"), "element 0 1 gtk");
}

TEST(X11TextWithoutBus, ProbeWithoutAnAccessibilityBusIsUnavailable) {
  testing::ScopedEnv env(std::map<std::string, std::string>{
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ravlen-test-bus"}});
  platform::os::AtspiFocus focus(RAVLEN_A11Y_HELPER);
  auto session = focus.connect();
  ASSERT_FALSE(session.ok());
  EXPECT_NE(session.error().text().find("no session bus"), std::string::npos) << session.error().text();
}

}  // namespace
}  // namespace ravlen
