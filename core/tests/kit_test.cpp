// The common kit: errors, the fatal path, threads, channels, clocks, files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "ravlen/channel.h"
#include "ravlen/clock.h"
#include "ravlen/diag_ids.h"
#include "ravlen/error.h"
#include "ravlen/fatal.h"
#include "ravlen/files.h"
#include "ravlen/thread.h"
#include "ravlen/utf8.h"
#include "test_support.h"

namespace ravlen {
namespace {

using namespace std::chrono_literals;

TEST(Error, ChainReadsMessageThenCausesAndFindsKinds) {
  Error root("Permission denied", "mic_denied");
  // The second argument is an Error here and so becomes the cause; in the line above it is a
  // string and sets the kind.
  Error mid("open stream", root);
  Error top = mid.context("start recording");
  EXPECT_EQ(top.text(), "start recording: open stream: Permission denied");
  // Only the innermost error carries the kind, so the search has to go down the whole chain of
  // causes.
  EXPECT_TRUE(top.has_kind("mic_denied"));
  EXPECT_FALSE(top.has_kind("other"));
  ASSERT_NE(top.find_kind("mic_denied"), nullptr);
  EXPECT_EQ(top.find_kind("mic_denied")->message(), "Permission denied");
  EXPECT_EQ(fmt::format("{}", top), top.text());
}

// Collects what the fatal hook saw, and restores the previous hook after the test.
class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook runs on the failing thread, so it takes the lock before adding to the list.
    previous_ = exchange_fatal_hook([this](const FatalInfo& info) {
      std::lock_guard l(m_);
      seen_.push_back(info);
    });
  }
  // The hook captures `this`, so it must be taken out before the fixture is destroyed; a later
  // fatal error would otherwise call into a dead object.
  void TearDown() override { exchange_fatal_hook(previous_); }
  // Returns a copy made under the lock, so tests can inspect it without holding the mutex.
  std::vector<FatalInfo> seen() {
    std::lock_guard l(m_);
    return seen_;
  }
  FatalHook previous_;
  std::mutex m_;
  std::vector<FatalInfo> seen_;
};

TEST_F(FatalTest, AFailingThreadEndsAloneAndTheHookKnowsItsName) {
  std::atomic<bool> after_fatal{false};
  auto t = spawn_named("ravlen-a-very-long-worker-name", [&] {
    // Unwinds this thread only; the process and the test go on.
    fatal("worker broke");
    after_fatal = true;  // never reached
  });
  ASSERT_TRUE(t.ok());
  // The hook has run by the time the thread ends, so after the join the report is certain to be in
  // the list.
  t->join();
  EXPECT_FALSE(after_fatal);
  auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].message, "worker broke");
  EXPECT_TRUE(s[0].location.starts_with("core/tests/kit_test.cpp:")) << s[0].location;
  // Linux limits a thread's system name to 15 characters, so the full name has to be kept
  // separately for reports.
  EXPECT_EQ(s[0].thread_name, "ravlen-a-very-long-worker-name");  // kept whole
  EXPECT_FALSE(s[0].main_thread);

  // An exception leaving a plain std::thread would terminate the process. Here it becomes a fatal
  // report, with its what() text after a fixed prefix.
  auto u = spawn_unnamed([] { throw std::runtime_error("escaped"); });
  ASSERT_TRUE(u.ok());
  u->join();
  s = seen();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].message, "uncaught exception: escaped");
  EXPECT_FALSE(s[1].thread_name.has_value());
}

TEST_F(FatalTest, HooksChainSoTheNewestRunsFirst) {
  std::vector<std::string> order;
  exchange_fatal_hook([&](const FatalInfo&) { order.push_back("inner"); });
  // Exchanging with null hands back the installed hook, which the next one then calls itself.
  // Hooks are not chained automatically.
  FatalHook inner = exchange_fatal_hook(nullptr);
  // `inner` is captured by value, so the new hook owns what it calls; `order` is by reference
  // because the test reads it afterwards.
  exchange_fatal_hook([&, inner](const FatalInfo& i) {
    order.push_back("outer");
    inner(i);
  });
  auto t = spawn_named("x", [] { fatal("boom"); });
  t->join();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(FatalTest, ALockHeldByAFailingThreadIsFatalToItsNextUser) {
  Guarded<int> state("settings", 1);
  auto t = spawn_named("holder", [&] {
    auto l = state.lock();
    *l = 2;
    // The guard `l` is destroyed while the stack unwinds, and that marks the lock as poisoned. The
    // lock is released too, so the next user gets an error and does not hang.
    fatal("died holding the lock");
  });
  t->join();
  EXPECT_TRUE(state.poisoned());
  std::atomic<bool> got_lock{false};
  auto t2 = spawn_named("next-user", [&] {
    // The failure comes from lock() itself, before any guard exists, so the half-changed value is
    // never handed out.
    auto l = state.lock();
    got_lock = true;
  });
  t2->join();
  EXPECT_FALSE(got_lock);
  auto s = seen();
  // One report from each thread: the holder's own, then the one naming the lock it left behind.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].message, "poisoned lock: settings");
  EXPECT_EQ(s[1].thread_name, "next-user");
}

TEST_F(FatalTest, OnlyAGuardLeftByUnwindingPoisonsItsLock) {
  Guarded<int> state("phase", 0);
  { *state.lock() = 5; }
  try {
    // The guard dies before the handler is entered, while the exception is still in flight.
    // Catching the exception afterwards does not clear the mark.
    auto l = state.lock();
    throw std::runtime_error("ordinary exception, not a fatal error");
  } catch (const std::runtime_error&) {
  }
  // Any unwinding counts: the holder did not finish its work.
  EXPECT_TRUE(state.poisoned());
  Guarded<int> other("other", 0);
  { auto l = other.lock(); }
  EXPECT_FALSE(other.poisoned());
}

TEST_F(FatalTest, RunMainMapsAFatalErrorToExitCode101) {
  int code = 0;
  // Run on a separate thread, which run_main() treats as the main one: the report says "main"
  // although the test's real main thread is another.
  std::thread t([&] { code = run_main([] () -> int { fatal("main failed"); }); });
  // `code` is a plain int, so it may only be read after the join.
  t.join();
  EXPECT_EQ(code, 101);
  auto s = seen();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].main_thread);
  EXPECT_EQ(s[0].thread_name, "main");
}

TEST(Thread, StackSizeOptionRunsTheBodyAndJoins) {
  std::atomic<int> ran{0};
  // The second option is the stack size in bytes: 8 << 20 is 8 MiB, twice the buffer below, which
  // leaves room for the other frames.
  auto t = spawn(ThreadOptions{"big-stack", 8 << 20}, [&] {
    char buf[4 << 20];  // would overflow a small default stack
    buf[0] = 1;
    // Touching both ends makes the thread really use the whole 4 MiB span; the sum below keeps
    // both writes in use.
    buf[sizeof buf - 1] = 1;
    ran = buf[0] + buf[sizeof buf - 1];
    EXPECT_EQ(current_thread_name(), "big-stack");
  });
  ASSERT_TRUE(t.ok());
  t->join();
  EXPECT_EQ(ran, 2);
}

TEST(Channel, DeliversInOrderFromManySendersAndEndsWhenAllAreGone) {
  auto [tx, rx] = channel<int>();
  constexpr int kThreads = 4, kPer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kThreads; ++p)
    producers.emplace_back([tx = tx, p] {
      // The producer number is coded into the value: 4001 is value 1 of producer 2, since 4001 /
      // 2000 is 2.
      for (int i = 0; i < kPer; ++i) ASSERT_TRUE(tx.send(p * kPer + i));
    });
  // Each producer holds its own copy of the sender. Without dropping this one the channel would
  // stay connected, and the recv() loop below would never end.
  tx.reset();
  // Starts at -1 so that a producer's first value, which is 0 for producer 0, already counts as
  // greater.
  std::vector<int> last(kThreads, -1);
  int count = 0;
  while (auto v = rx.recv()) {
    int p = *v / kPer;
    // Only the order within one sender is promised; values of different senders may interleave
    // freely.
    EXPECT_GT(*v, last[p]);  // each sender's values stay in order
    last[p] = *v;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, kThreads * kPer);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, TimeoutDisconnectAndClosedReceiver) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_EQ(rx.recv_timeout(10ms).status, RecvStatus::Timeout);
  // An empty channel that still has a sender reports Timeout from try_recv() as well, although it
  // does not wait; Disconnected is kept for when no sender is left.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Timeout);
  tx.send("a");
  // The copy must be made before the reset, as it is what keeps the channel connected.
  auto copy = tx;
  tx.reset();
  // The value was queued before its sender was dropped and must still be delivered.
  auto r = rx.recv_timeout(1s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, "a");
  EXPECT_FALSE(rx.disconnected());  // the copy still lives
  std::thread later([c = std::move(copy)]() mutable {
    std::this_thread::sleep_for(20ms);
    c.reset();
  });
  // The last sender goes after about 20 ms, so the receiver has to wake from its wait. If it did
  // not, the 10 s would run out and the status would be Timeout.
  EXPECT_EQ(rx.recv_timeout(10s).status, RecvStatus::Disconnected);
  later.join();

  auto [tx2, rx2] = channel<int>();
  rx2.close();
  // With the receiver closed nobody could read the value, so send() reports false and does not
  // queue it silently.
  EXPECT_FALSE(tx2.send(1));
  EXPECT_FALSE(tx2.connected());
}

TEST(Oneshot, ReplyOrSenderDroppedWithoutAnswer) {
  auto [tx, rx] = oneshot<int>();
  std::thread t([tx = std::move(tx)]() mutable { tx.send(42); });
  EXPECT_EQ(rx.recv(), 42);
  t.join();

  auto [tx2, rx2] = oneshot<int>();
  { auto dropped = std::move(tx2); }
  // The sender was moved into a scope and destroyed there unused. recv() then returns nullopt
  // where it could otherwise wait forever.
  EXPECT_EQ(rx2.recv(), std::nullopt);

  auto [tx3, rx3] = oneshot<int>();
  { auto gone = std::move(rx3); }
  // The mirror case: the receiver is gone, and the sender learns it from the result.
  EXPECT_FALSE(tx3.send(1));
}

TEST(FakeClock, SleepersWakeOnlyWhenTimeIsAdvancedPastTheirDeadline) {
  FakeClock c;
  // Makes clock() return the fake for this scope, so the code under test needs no clock parameter.
  ScopedClock scoped(c);
  Instant start = clock().now();
  std::atomic<bool> woke{false};
  std::thread t([&] {
    clock().sleep_for(100ms);
    woke = true;
  });
  // Time may only be advanced once the thread is asleep. Otherwise its deadline could be counted
  // from the later time, and the 100 ms advanced in total would not reach it.
  ASSERT_TRUE(c.wait_for_sleepers(1));
  c.advance(99ms);
  // A real pause, which gives a thread woken too early the chance to set the flag.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  // 99 + 1 reaches the deadline exactly, and that is enough to wake.
  c.advance(1ms);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock().now() - start, 100ms);
  // The wall clock moves together with the monotonic one.
  int64_t before = c.unix_seconds();
  c.advance(5s);
  EXPECT_EQ(c.unix_seconds(), before + 5);
}

TEST(Files, AtomicWriteReplacesWholeFileWithPrivateMode) {
  testing::TempDir dir;
  auto p = dir / "settings.json";
  ASSERT_TRUE(files::write_atomic(p, "first"));
  ASSERT_TRUE(files::write_atomic(p, "second, longer"));
  EXPECT_EQ(*files::read_file(p, 1 << 20), "second, longer");
  // By default the temporary file is the target's name plus ".tmp"; a finished write has renamed
  // it away.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  struct stat st;
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file-type bits. 0600 lets only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = files::read_file(dir / "nope", 1 << 20);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "read " + (dir / "nope").string() + ": No such file or directory");

  // A folder that is not there: the old content, if any, stays.
  EXPECT_FALSE(files::write_atomic(dir / "no" / "such" / "f", "x").ok());
}

TEST(Files, ReadsOnlyRegularFilesWithinTheLimit) {
  testing::TempDir dir;
  std::ofstream(dir / "ten") << "0123456789";
  std::filesystem::create_symlink(dir / "ten", dir / "link");
  // A blocking open of a pipe for reading waits for a writer, and there is none here, so a
  // careless reader would hang and not fail.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // /dev/zero never ends, so the file type has to be checked and not only the size.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string name;
    uint64_t limit;
    std::string want;  // the content, or the error after "read {path}: "
    bool ok;
  } cases[] = {
      {"ten", 10, "0123456789", true},
      {"link", 10, "0123456789", true},  // links are followed
      {"ten", 9, "larger than 9 bytes", false},
      {"pipe", 10, "not a regular file", false},
      {"zero", 10, "not a regular file", false},
      {"folder", 10, "not a regular file", false},
  };
  for (const auto& c : cases) {
    auto r = files::read_file(dir / c.name, c.limit);
    // Must stop the test on a mismatch, as the branches below read either the value or the error.
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().text(), "read " + (dir / c.name).string() + ": " + c.want) << c.name;
      // Refusals by rule carry this kind, while errors of the system, such as a missing file, do
      // not. Callers can tell the two apart without reading the text.
      EXPECT_TRUE(r.error().has_kind(files::kRefusedKind)) << c.name;
    }
  }
  // A file that reports no size (as /proc files do) is still cut at the limit.
  auto self = files::read_file("/proc/self/maps", 16);
  ASSERT_FALSE(self.ok());
  EXPECT_EQ(self.error().text(), "read /proc/self/maps: larger than 16 bytes");
  EXPECT_FALSE(files::read_file(dir / "nope", 10).error().has_kind(files::kRefusedKind));
}

TEST(Files, WritesGoOnlyIntoRegularFilesNeverThroughALink) {
  testing::TempDir dir;
  const auto outside = dir / "outside.txt";
  std::ofstream(outside) << "keep";
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(outside, dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string name;
    std::string why;  // after "write {path}: "
  } cases[] = {
      {"pipe", "not a regular file"},
      {"link", "a link, not a regular file"},
      {"dangling", "a link, not a regular file"},
      {"folder", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = dir / c.name;
    // In place (a recording, a repair) and as the temporary file of an atomic write.
    auto opened = files::open_for_write(at, O_CREAT | O_TRUNC);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().text(), "write " + at.string() + ": " + c.why);
    EXPECT_TRUE(opened.error().has_kind(files::kRefusedKind));
    // The fourth argument names the temporary file, so here the refused entry stands where the new
    // content would first be written. The target must then not appear at all.
    auto atomic = files::write_atomic(dir / "target", "new", files::kPrivateFile, at);
    ASSERT_FALSE(atomic.ok());
    EXPECT_EQ(atomic.error().text(), "write " + at.string() + ": " + c.why);
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
  }
  // Following the link with O_TRUNC would have emptied this file.
  EXPECT_EQ(*files::read_file(outside, 100), "keep");
  // Opening a dangling link with O_CREAT would create the file it points to, so its absence shows
  // that the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe"));

  // A regular temporary file left by an earlier write is replaced, and a link
  // in the target's own place is replaced by the file, not written through.
  std::ofstream(dir / "t.tmp") << "stale";
  ASSERT_TRUE(files::write_atomic(dir / "link", "new", files::kPrivateFile, dir / "t.tmp"));
  // rename() replaces the link itself, not what it points to, so the old destination keeps its
  // content.
  EXPECT_EQ(*files::read_file(dir / "link", 100), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(*files::read_file(outside, 100), "keep");
  EXPECT_FALSE(std::filesystem::exists(dir / "t.tmp"));
}

TEST(Files, AFailedWriteIsReportedAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const auto p = dir / "entry.json";
  ASSERT_TRUE(files::write_atomic(p, "old"));
  // A file-size limit makes the write fail as a full disk would, part-way.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again. The 23 bytes written below exceed 8, and with SIGXFSZ ignored the write fails with
  // EFBIG and does not kill the process.
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = files::write_atomic(p, "longer than eight bytes");
  // Restored before the result is checked: a failed assertion leaves the test at once, and the
  // small limit would then hit later file writes in this process.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text(), "write " + p.string() + ".tmp: File too large");
  EXPECT_EQ(files::errno_of(written.error()), EFBIG);
  // EFBIG only stands in for a full disk in this test; is_disk_full() must not confuse the two,
  // and ENOSPC below is the real case.
  EXPECT_FALSE(files::is_disk_full(written.error()));
  EXPECT_TRUE(files::is_disk_full(files::os_error("write x", ENOSPC)));
  // The target is touched only by the final rename, so a write that fails part-way leaves the old
  // content.
  EXPECT_EQ(*files::read_file(p, 100), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "entry.json.tmp"));
}

TEST(Files, CreateDirsMakesPrivateFoldersAndKeepsExistingOnes) {
  testing::TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(files::create_dirs(deep));
  struct stat st;
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Existing folders count as success, so callers can repeat the call freely.
  ASSERT_TRUE(files::create_dirs(deep));
  std::ofstream(dir / "file") << "x";
  // A regular file in the middle of the path cannot become a folder, so this has to fail.
  EXPECT_FALSE(files::create_dirs(dir / "file" / "sub").ok());
}

TEST(DiagIds, UtcTimestamps) {
  struct Case {
    // Seconds since 1970, negative before it. -1 must round down to the previous day, not towards
    // zero; 951782400 falls on the leap day of 2000, a century year that has one. The last two
    // rows are the end of year 9999 and the start of year 1.
    int64_t t;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(diag::format_utc_timestamp(c.t), c.text) << c.t;
}

TEST(DiagIds, InstallIdsAreVersion4UuidsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = diag::new_install_id();
    ASSERT_EQ(id.size(), 36u);
    for (size_t k : {8, 13, 18, 23}) EXPECT_EQ(id[k], '-');
    // Position 14 is the version digit. Position 19 holds the variant, whose top two bits are 10,
    // leaving only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Utf8, LengthTrimAndValidity) {
  // Counts code points, not bytes: the seven Cyrillic letters take 14 bytes.
  EXPECT_EQ(utf8::length("пеликан"), 7u);
  // Trimming knows Unicode white space, here the no-break and the ideographic space, and must
  // remove such multi-byte characters whole.
  EXPECT_EQ(utf8::trim("\u00a0 text\u3000\n"), "text");
  EXPECT_EQ(utf8::trim(" \t "), "");
  EXPECT_TRUE(utf8::valid("ok \xef\xbf\xbd"));  // a real U+FFFD is valid
  EXPECT_FALSE(utf8::valid("bad \xc3"));
  // These bytes would decode to U+D800. Surrogates belong to UTF-16 and are not allowed in UTF-8,
  // even though the byte pattern looks well formed.
  EXPECT_FALSE(utf8::valid("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace ravlen
