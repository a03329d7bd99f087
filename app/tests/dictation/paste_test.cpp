/*
 * Drives the paste worker with a fake clipboard, keyboard, foreground window and clock, and checks
 * what it writes, which keys it sends and how long it pauses. A text goes through paste() to the
 * worker, which puts it on the clipboard, sends Ctrl+V and then restores the old content; the
 * tests read the fakes once paste() has returned. TYPED_SINCE_PASTE and INJECTING are global, so
 * the fixture sets both before each of its tests. The leading-space rule, the elevation check and
 * the request channel are also tested on their own, without the fixture.
 */
#include "dictation/paste.h"

#include <gtest/gtest.h>

#include <thread>

#include "ravlen/applog.h"
#include "dictation/step_clock.h"
#include "text_fakes.h"

namespace ravlen::paste {
namespace {

using platform::ClipboardImage;
using testing::FakeClipboard;
using testing::FakeForeground;
using testing::FakeKeyInjection;
using testing::StepClock;
using namespace std::chrono_literals;

// The events of a complete paste, in order. Modifiers the user still holds are let go first,
// because they would otherwise combine with Ctrl+V into another shortcut.
const std::vector<std::string> kCtrlV = {"release held", "press 0x11", "click 0x56", "release 0x11"};
// The worker's pauses in milliseconds, in order. The last one lies between the keys and the
// restore and gives the target time to read the clipboard before the old content returns.
const std::vector<long> kPauses = {40, 80, 520};

// Compares only the end of each log line, so whatever stands before the message does not matter.
// The size check comes first because the subtraction would wrap around for a line shorter than the
// one sought.
bool logged(std::string_view line) {
  for (const std::string& l : applog::snapshot()) {
    if (l.size() >= line.size() && l.compare(l.size() - line.size(), line.size(), line) == 0) return true;
  }
  return false;
}

// Counts lines, not occurrences: a line that holds the part twice adds one. Tests mostly use it to
// show that a message is absent.
int log_lines_containing(std::string_view part) {
  int n = 0;
  for (const std::string& l : applog::snapshot()) n += l.find(part) != std::string::npos;
  return n;
}

class PasteWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applog::clear_for_tests();
    // Starts as if the user had typed, so the first paste of a test gets no leading space. A good
    // paste clears the flag, and only then can the next one get a space.
    TYPED_SINCE_PASTE.store(true);
    INJECTING.store(false);
    foreground.window = 7;
    foreground.pids[7] = 4242;
    // What the target window would paste: the clipboard at the moment of the V key.
    keys.state->on_event = [this](const std::string& e) {
      // Called in the middle of a paste. INJECTING is set only around the keys and is false again
      // when paste() returns, so it has to be sampled here.
      if (e == "click 0x56") {
        pasted_texts.push_back(clipboard.get().text.value_or("<none>"));
        injecting_during_keys = INJECTING.load();
      }
    };
  }

  // The callback receives the codes of failures that the outcome of paste() does not show, such as
  // a failed restore.
  void start() { sender = spawn_paste_thread([this](std::string_view code) { counted.emplace_back(code); }); }

  void TearDown() override {
    // The sync request queues behind earlier ones, so its answer means that those are done. The
    // sender is empty if the test never started a worker.
    if (sender) sync_through(sender);  // the worker is idle before the services go away
  }

  // Starts the worker on first use, so a test can prepare the fakes before the thread exists.
  // Returns when the worker has answered.
  PasteOutcome run(std::string_view text) {
    if (!sender) start();
    return paste(sender, text);
  }

  // The order of these members matters. Destruction runs from the bottom up, so the scopes below
  // withdraw the fakes and the clock before those are destroyed.
  FakeClipboard clipboard;
  FakeKeyInjection keys;
  FakeForeground foreground;
  // Records each pause and moves ahead by its length, which the 300-second test has to allow for.
  StepClock clk;
  platform::ScopedService<platform::Clipboard> s1{clipboard};
  platform::ScopedService<platform::KeyInjection> s2{keys};
  platform::ScopedService<platform::Foreground> s3{foreground};
  ScopedClock scoped_clock{clk};
  PasteSender sender;
  std::vector<std::string> pasted_texts;
  std::vector<std::string> counted;
  bool injecting_during_keys = false;
};

TEST_F(PasteWorkerTest, SecondPasteIntoTheSameWindowGetsOneLeadingSpace) {
  clipboard.set({.text = "old"});
  ASSERT_TRUE(run("Hello world").ok());
  EXPECT_EQ(keys.events(), kCtrlV);
  // Taking the sleeps also empties the list, so a later check sees only newer pauses.
  EXPECT_EQ(clk.take_sleeps(), kPauses);
  EXPECT_TRUE(injecting_during_keys);
  EXPECT_FALSE(INJECTING.load());
  // Cleared by the successful paste; this is what lets the next text get its space.
  EXPECT_FALSE(TYPED_SINCE_PASTE.load());

  clk.advance(10s);
  ASSERT_TRUE(run("how are you").ok());
  EXPECT_EQ(pasted_texts, (std::vector<std::string>{"Hello world", " how are you"}));
  // Still "old" after two pastes: each one put back what it had found.
  EXPECT_EQ(clipboard.get().text, "old");

  // A key or click in between: no space.
  TYPED_SINCE_PASTE.store(true);
  ASSERT_TRUE(run("again").ok());
  // Another window in front: no space.
  foreground.set_window(8);
  // The paste before has cleared the typed flag, so the change of window alone accounts for the
  // missing space.
  ASSERT_TRUE(run("there").ok());
  EXPECT_EQ(pasted_texts[2], "again");
  EXPECT_EQ(pasted_texts[3], "there");
}

// "two" goes into the same window with nothing typed in between, so only the white space at the
// end of the first text can hold back the space. U+3000 shows that this is not limited to ASCII.
TEST_F(PasteWorkerTest, TextEndingInWhiteSpaceGivesTheNextNoSpace) {
  for (std::string first : {"one ", "one\t", "one\n", "one\u3000"}) {
    TYPED_SINCE_PASTE.store(true);
    pasted_texts.clear();
    ASSERT_TRUE(run(first).ok());
    ASSERT_TRUE(run("two").ok());
    EXPECT_EQ(pasted_texts, (std::vector<std::string>{first, "two"})) << first;
  }
}

TEST(LeadingSpace, Rules) {
  const Instant t0 = Instant{} + 1000h;
  // A target that allows a space: window 7, pasted into at t0, with a text that did not end in
  // white space. Most rows below change one thing against it.
  const PasteTarget last{true, 7, t0, false};
  struct Case {
    const char* name;
    std::string text;
    platform::WindowId window;
    bool typed;
    PasteTarget last;
    Instant now;
    bool space;
  };
  // The first character of the new text matters: closing punctuation sits directly behind the
  // previous word, while an opening bracket gets a space. Window 0 means that there is none. A
  // clock that stands before the last paste does not count as too old, so t0 - 5 s still gives a
  // space.
  const Case cases[] = {
      {"letter after letter", "two", 7, false, last, t0 + 10s, true},
      {"non-ASCII letter", "éte", 7, false, last, t0 + 10s, true},
      {"typed since", "two", 7, true, last, t0 + 10s, false},
      {"other window", "two", 8, false, last, t0 + 10s, false},
      {"no window", "two", 0, false, last, t0 + 10s, false},
      {"empty text", "", 7, false, last, t0 + 10s, false},
      {"no target", "two", 7, false, PasteTarget{}, t0 + 10s, false},
      {"target without time", "two", 7, false, PasteTarget{true, 7, std::nullopt, false}, t0 + 10s, false},
      {"previous ended in space", "two", 7, false, PasteTarget{true, 7, t0, true}, t0 + 10s, false},
      {"exactly 300 s", "two", 7, false, last, t0 + 300s, true},
      {"300 s and 1 ns", "two", 7, false, last, t0 + 300s + 1ns, false},
      {"clock before the paste", "two", 7, false, last, t0 - 5s, true},
      {"comma", ", two", 7, false, last, t0, false},
      {"full stop", ".", 7, false, last, t0, false},
      {"closing bracket", ") x", 7, false, last, t0, false},
      {"square bracket", "] x", 7, false, last, t0, false},
      {"brace", "} x", 7, false, last, t0, false},
      {"question mark", "?", 7, false, last, t0, false},
      {"exclamation mark", "!", 7, false, last, t0, false},
      {"colon", ":", 7, false, last, t0, false},
      {"semicolon", ";", 7, false, last, t0, false},
      {"ellipsis", "\u2026 x", 7, false, last, t0, false},
      {"opening bracket", "(x", 7, false, last, t0, true},
      {"space", " two", 7, false, last, t0, false},
      {"tab", "\ttwo", 7, false, last, t0, false},
      {"line break", "\ntwo", 7, false, last, t0, false},
      {"no-break space", "\u00a0two", 7, false, last, t0, false},
      {"ideographic space", "\u3000two", 7, false, last, t0, false},
      {"zero-width space is not white space", "\u200btwo", 7, false, last, t0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wants_leading_space(c.text, c.window, c.typed, c.last, c.now), c.space) << c.name;
  }
}

TEST_F(PasteWorkerTest, ExactlyThreeHundredSecondsStillGetsTheSpaceButOneNanosecondMoreDoesNot) {
  ASSERT_TRUE(run("one").ok());
  // The first paste notes its time and then sleeps 520 ms. Advancing by 299.48 s makes the second
  // start exactly 300 s after that time. Its own 40 and 80 ms pauses come after the decision, or
  // it would already be too late for the space.
  clk.advance(300s - 520ms);  // the target time is taken before the last pause
  ASSERT_TRUE(run("two").ok());
  clk.advance(300s - 520ms + 1ns);
  ASSERT_TRUE(run("three").ok());
  EXPECT_EQ(pasted_texts, (std::vector<std::string>{"one", " two", "three"}));
}

// Only one representation is written back: files before an image, an image before text, and html
// together with its plain text. The log line names the kinds that were saved, not just the one
// written.
TEST_F(PasteWorkerTest, RestoresOneRepresentationOfTheSavedContent) {
  struct Case {
    const char* name;
    FakeClipboard::Content before;
    std::vector<std::string> writes;  // after the dictated text
    const char* log;                  // null: no restore line
  };
  const Case cases[] = {
      {"text", {.text = "old"}, {"text:old"}, "ravlen: clipboard restored (text)"},
      {"empty text", {.text = ""}, {"text:"}, "ravlen: clipboard restored (text)"},
      {"image and text", {.text = "old", .image = ClipboardImage{"PNG"}}, {"image:PNG"},
       "ravlen: clipboard restored (text+image)"},
      {"html with text", {.text = "bold", .html = "<b>bold</b>"}, {"html:<b>bold</b>|bold"},
       "ravlen: clipboard restored (text+html)"},
      {"html alone", {.html = "<i>x</i>"}, {"html:<i>x</i>|-"}, "ravlen: clipboard restored (html)"},
      {"empty html is not saved", {.text = "t", .html = ""}, {"text:t"}, "ravlen: clipboard restored (text)"},
      {"files first", {.text = "a b", .image = ClipboardImage{"PNG"}, .files = std::vector<std::string>{"/a", "/b"}},
       {"files:/a,/b"}, "ravlen: clipboard restored (text+image+files)"},
      {"empty file list is not saved", {.text = "t", .files = std::vector<std::string>{}}, {"text:t"},
       "ravlen: clipboard restored (text)"},
      {"nothing", {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    applog::clear_for_tests();
    FakeClipboard cb;
    cb.set(c.before);
    // Replaces the fixture's clipboard for this row. The worker keeps running across rows and
    // looks the service up for each paste, so it meets the new fake.
    platform::ScopedService<platform::Clipboard> use(cb);
    // The previous row ended with a good paste into the same window; without this the text would
    // become " dictated".
    TYPED_SINCE_PASTE.store(true);
    ASSERT_TRUE(run("dictated").ok()) << c.name;
    std::vector<std::string> expected{"text:dictated"};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(cb.writes(), expected) << c.name;
    if (c.log) {
      EXPECT_TRUE(logged(c.log)) << c.name;
    } else {
      EXPECT_EQ(log_lines_containing("clipboard restored"), 0) << c.name;
      // Nothing was saved, so there is nothing to put back and the dictated text stays.
      EXPECT_EQ(cb.get().text, "dictated") << c.name;
    }
  }
}

// A failed read leaves the worker without a saved copy. The paste still succeeds, and the single
// write shows that no restore was tried.
TEST_F(PasteWorkerTest, UnreadableClipboardLeavesTheTextThere) {
  clipboard.set({.text = "old"});
  clipboard.set_reads_fail(true);
  ASSERT_TRUE(run("dictated").ok());
  EXPECT_EQ(clipboard.writes(), (std::vector<std::string>{"text:dictated"}));
  EXPECT_EQ(log_lines_containing("clipboard restored"), 0);
}

TEST_F(PasteWorkerTest, ClipboardChangedBeforeTheRestoreIsLeftAlone) {
  clipboard.set({.text = "old"});
  // The 520 ms pause falls after the keys and before the restore, so this plays a user who copies
  // something in between. The restore must then be skipped, or it would overwrite the user's copy.
  clk.on_sleep([this](Duration d) {
    if (d == 520ms) clipboard.set({.text = "copied by the user"});
  });
  ASSERT_TRUE(run("dictated").ok());
  EXPECT_EQ(clipboard.get().text, "copied by the user");
  // set() does not count as a write of the worker, which is why the user's text is missing from
  // this list.
  EXPECT_EQ(clipboard.writes(), (std::vector<std::string>{"text:dictated"}));
}

TEST_F(PasteWorkerTest, FailedClipboardWriteSendsNoKeys) {
  clipboard.set({.text = "old"});
  // Writes count from 0: the first is the dictated text, the second the restore.
  clipboard.fail_write(0);
  PasteOutcome out = run("dictated");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), (PasteError{"paste:clipboard", "clipboard: clipboard busy"}));
  EXPECT_TRUE(keys.events().empty());
  EXPECT_TRUE(clk.take_sleeps().empty());
  EXPECT_EQ(clipboard.get().text, "old");
  // Nothing was pasted, so the flag keeps its value; the worker must not behave as if its own text
  // were the last input.
  EXPECT_TRUE(TYPED_SINCE_PASTE.load());
}

// The text has already reached the window when the restore fails, so the outcome stays ok. The
// failure shows only in the callback's code and in the log.
TEST_F(PasteWorkerTest, FailedRestoreIsCountedButThePasteSucceeded) {
  clipboard.set({.text = "old"});
  clipboard.fail_write(1);
  PasteOutcome out = run("dictated");
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(pasted_texts, (std::vector<std::string>{"dictated"}));
  EXPECT_EQ(counted, (std::vector<std::string>{"paste:clipboard"}));
  EXPECT_TRUE(logged("ravlen: clipboard restore failed: clipboard: clipboard busy"));
  EXPECT_EQ(log_lines_containing("clipboard restored"), 0);
}

TEST_F(PasteWorkerTest, ElevatedWindowGetsTheTextOnTheClipboardAndNoKeys) {
  clipboard.set({.text = "old"});
  ASSERT_TRUE(run("first").ok());
  // Raises the target's process above our own, which is pid 100 here. The log prints the levels in
  // decimal: 0x3000 is 12288 and 0x2000 is 8192.
  foreground.levels[4242] = {0x3000, false};
  foreground.levels[100] = {0x2000, false};
  applog::clear_for_tests();
  keys.state->events.clear();

  PasteOutcome out = run("second");  // would get a space in a normal window
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), (PasteError{"paste:elevated", "the window runs as administrator"}));
  EXPECT_EQ(out.error().debug_string(),
            "PasteError { code: \"paste:elevated\", msg: \"the window runs as administrator\" }");
  EXPECT_TRUE(keys.events().empty());
  // No leading space, although the first paste went into the same window, and "old" is not
  // restored, so the user can still paste the text by hand.
  EXPECT_EQ(clipboard.get().text, "second");
  EXPECT_TRUE(logged("ravlen: paste target pid 4242 integrity Ok(12288), ours Some(8192), blocked=true"));
  EXPECT_TRUE(logged("ravlen: not pasted: elevated window (UIPI), the text stays on the clipboard"));
}

// A window is blocked when its level is above ours. If our own level is unknown it counts as
// 0x2000, so a window at 0x3000 is blocked. Denied access counts as a higher level unless we run
// at 0x3000 ourselves; other failures to read the level do not block.
TEST(ForegroundElevation, ComparesIntegrityLevels) {
  struct Case {
    const char* name;
    platform::WindowId window;
    uint32_t pid;
    std::optional<platform::IntegrityLevel> ours, theirs;  // none: the medium level
    bool blocked;
    const char* log;  // null: nothing logged
  };
  using L = platform::IntegrityLevel;
  const Case cases[] = {
      {"higher", 7, 42, L{0x2000}, L{0x3000}, true, "pid 42 integrity Ok(12288), ours Some(8192), blocked=true"},
      {"same", 7, 42, L{0x2000}, L{0x2000}, false, "pid 42 integrity Ok(8192), ours Some(8192), blocked=false"},
      {"lower", 7, 42, L{0x3000}, L{0x2000}, false, "pid 42 integrity Ok(8192), ours Some(12288), blocked=false"},
      {"ours unknown counts as medium", 7, 42, L{std::nullopt}, L{0x3000}, true,
       "pid 42 integrity Ok(12288), ours None, blocked=true"},
      {"access denied", 7, 42, L{0x2000}, L{std::nullopt, true}, true,
       "pid 42 integrity Err(true), ours Some(8192), blocked=true"},
      {"access denied while we are high", 7, 42, L{0x3000}, L{std::nullopt, true}, false,
       "pid 42 integrity Err(true), ours Some(12288), blocked=false"},
      {"other failure", 7, 42, L{0x2000}, L{std::nullopt, false}, false,
       "pid 42 integrity Err(false), ours Some(8192), blocked=false"},
      {"our own window", 7, 100, L{0x1000}, L{0x1000}, false, "pid 100 integrity Ok(4096), ours Some(4096), blocked=false"},
      {"no window", 0, 42, L{0x2000}, L{0x3000}, false, nullptr},
      {"no process", 7, 0, L{0x2000}, L{0x3000}, false, nullptr},
  };
  for (const Case& c : cases) {
    applog::clear_for_tests();
    FakeForeground fg;
    fg.window = c.window;
    fg.pids[7] = c.pid;
    fg.own_pid = 100;
    // Pid 100 is our own process and gets its level from `ours` below, so the row for our own
    // window skips this.
    if (c.pid != 100 && c.theirs) fg.levels[c.pid] = *c.theirs;
    if (c.ours) fg.levels[100] = *c.ours;
    platform::ScopedService<platform::Foreground> use(fg);
    EXPECT_EQ(foreground_is_elevated(true), c.blocked) << c.name;
    if (c.log) {
      EXPECT_TRUE(logged(std::string("ravlen: paste target ") + c.log)) << c.name;
    } else {
      // Without a window or a process there is no level to compare, so the answer is false and
      // nothing is logged.
      EXPECT_TRUE(applog::snapshot().empty()) << c.name;
    }
    applog::clear_for_tests();
    // The argument only switches the log line on or off; the answer must be the same.
    EXPECT_EQ(foreground_is_elevated(false), c.blocked) << c.name;
    EXPECT_TRUE(applog::snapshot().empty()) << c.name;
  }
}

TEST_F(PasteWorkerTest, MissingInjectorFailsAfterAllPausesAndLeavesTheTextThere) {
  // Set before run(), which starts the worker.
  keys.create_error = "no XTest on this display";
  clipboard.set({.text = "old"});
  PasteOutcome out = run("dictated");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), (PasteError{"paste:input", "input simulation: unavailable"}));
  // The pauses run in full even though no key can be sent.
  EXPECT_EQ(clk.take_sleeps(), kPauses);
  EXPECT_EQ(clipboard.get().text, "dictated");
  EXPECT_TRUE(TYPED_SINCE_PASTE.load());
  EXPECT_FALSE(INJECTING.load());
  EXPECT_TRUE(logged("input simulation unavailable: no XTest on this display"));
  // The dummy key needs the injector too.
  sender.send(TapDummyKey{});
  // Returns only after the worker has dealt with the dummy key, so the empty event list below is
  // final.
  sync_through(sender);
  EXPECT_TRUE(keys.events().empty());
}

TEST_F(PasteWorkerTest, KeyFailures) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> fail;
    std::vector<std::string> events;
    const char* msg;
  };
  // The events show how far each attempt got. Once Ctrl is down it is released even if the V click
  // fails, since it would otherwise stay pressed for the user. If both fail, the error of the
  // release is the one reported.
  const Case cases[] = {
      {"held modifiers", {{"release held", "refused"}}, {"release held"}, "input simulation: refused"},
      {"Ctrl press", {{"press 0x11", "refused"}}, {"release held", "press 0x11"}, "input simulation: refused"},
      {"V click", {{"click 0x56", "v failed"}}, kCtrlV, "input simulation: v failed"},
      {"Ctrl release", {{"release 0x11", "up failed"}}, kCtrlV, "input simulation: up failed"},
      {"release wins over click", {{"click 0x56", "v failed"}, {"release 0x11", "up failed"}}, kCtrlV,
       "input simulation: up failed"},
  };
  start();
  for (const Case& c : cases) {
    TYPED_SINCE_PASTE.store(true);
    {
      // The worker thread uses the same state, so it is changed under the lock.
      std::lock_guard l(keys.state->mutex);
      keys.state->events.clear();
      keys.state->fail = c.fail;
    }
    clipboard.set({.text = "old"});
    // Drops pauses left over from before, so that the check below covers this row alone.
    clk.take_sleeps();
    PasteOutcome out = run("dictated");
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error(), (PasteError{"paste:input", c.msg})) << c.name;
    EXPECT_EQ(keys.events(), c.events) << c.name;
    EXPECT_EQ(clk.take_sleeps(), kPauses) << c.name;
    EXPECT_EQ(clipboard.get().text, "dictated") << c.name;
    EXPECT_TRUE(TYPED_SINCE_PASTE.load()) << c.name;
    EXPECT_FALSE(INJECTING.load()) << c.name;
  }
  // A failed paste leaves the remembered target alone: after one good paste,
  // a failure, then another good paste, the last still gets its space.
  {
    std::lock_guard l(keys.state->mutex);
    keys.state->fail.clear();
  }
  // The last row left the typed flag set, so "one" gets no space.
  pasted_texts.clear();
  ASSERT_TRUE(run("one").ok());
  keys.state->fail = {{"press 0x11", "refused"}};
  ASSERT_FALSE(run("lost").ok());
  keys.state->fail.clear();
  ASSERT_TRUE(run("two").ok());
  // "lost" is missing because the Ctrl press failed before the V click at which texts are
  // collected.
  EXPECT_EQ(pasted_texts, (std::vector<std::string>{"one", " two"}));
}

TEST_F(PasteWorkerTest, DummyKeyIsTappedWithoutTheInjectingFlag) {
  start();
  // Starts as true, so the false at the end can only come from the callback having run.
  bool injecting = true;
  keys.state->on_event = [&](const std::string&) { injecting = INJECTING.load(); };
  sender.send(TapDummyKey{});
  sync_through(sender);
  EXPECT_EQ(keys.events(), (std::vector<std::string>{"click 0xe8"}));
  EXPECT_FALSE(injecting);
}

// A caller must get an error instead of waiting forever, whether the channel is closed before the
// request is sent or the request is destroyed with its reply unused.
TEST(PasteChannel, GoneWorkerGivesThreadGone) {
  const PasteError gone{"paste:input", "input simulation: paste thread gone"};
  {
    auto [tx, rx] = channel<PasteRequest>();
    rx.close();
    PasteOutcome out = paste(tx, "x");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), gone);
  }
  {
    // The worker takes the request and drops the reply unanswered.
    auto [tx, rx] = channel<PasteRequest>();
    // The request dies at the end of the lambda together with its reply channel, and that wakes
    // the waiting paste().
    std::thread worker([&rx] { auto request = rx.recv(); });
    PasteOutcome out = paste(tx, "x");
    worker.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), gone);
  }
}

TEST(PasteSync, GlobalSenderIsSetOnceAndSyncWaitsForTheWorker) {
  // Nothing registered yet: returns at once without waiting.
  sync();

  auto [tx1, rx1] = channel<PasteRequest>();
  auto [tx2, rx2] = channel<PasteRequest>();
  // The slot belongs to the whole process and keeps its first sender, so the call with nothing
  // registered had to come before this.
  register_global_sender(tx1);
  register_global_sender(tx2);  // dropped: the slot is filled
  std::thread worker([&rx = rx1] {
    auto request = rx.recv();
    ASSERT_TRUE(request && std::holds_alternative<SyncJob>(*request));
    // Lets the sync() below return; without an answer it would wait until its time limit.
    std::get<SyncJob>(*request).reply.send(Unit{});
  });
  sync();
  worker.join();
  // Nothing arrived on the second channel, so sync() used the sender registered first.
  EXPECT_FALSE(rx2.try_recv().ok());
}

TEST(PasteSync, HungWorkerIsAbandonedAfterThreeSeconds) {
  FakeClock fake;
  ScopedClock use(fake);
  // The receiver stays open, so sending succeeds and only the time limit can end the wait.
  auto [tx, rx] = channel<PasteRequest>();  // nobody serves it
  const Instant start = fake.now();
  // The helper moves the fake clock on while the call blocks, so the three seconds pass on that
  // clock.
  Instant returned_at = testing::run_while_advancing(fake, [&, &tx = tx] { sync_through(tx); });
  EXPECT_GE(returned_at - start, 3s);
  EXPECT_TRUE(rx.try_recv().ok());  // the request was sent
}

}  // namespace
}  // namespace ravlen::paste
