// The cloud I/O thread against a scripted connection.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "fake_websocket.h"
#include "ravlen/cloud_session.h"

namespace ravlen::cloud_client {
namespace {

using platform::WsRead;
using platform::WsReadStatus;
using testing::FakeWebSocket;
using testing::FakeWebSocketState;
using Kind = FakeWebSocketState::Written::Kind;

// An empty code models a Close frame without a status, which the tests treat as a separate case
// from code 1000.
WsRead close_frame(std::optional<uint16_t> code, std::string reason) {
  WsRead r{WsReadStatus::Close};
  r.close_code = code;
  r.close_reason = std::move(reason);
  return r;
}

class CloudIo : public ::testing::Test {
 protected:
  CloudIo() { fresh(); }
  // The sender goes first because a thread still waiting for commands would otherwise keep join()
  // blocked. The join itself is needed because destroying a joinable std::thread terminates the
  // process.
  ~CloudIo() override {
    commands_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // New channels and a new connection, for a test that runs the thread again.
  void fresh() {
    // A thread from an earlier round must be joined before the next start(), since assigning to a
    // joinable std::thread terminates the process.
    ws_ = std::make_shared<FakeWebSocketState>();
    auto cmd = channel<CloudCommand>();
    auto ev = channel<CloudEvent>();
    commands_ = std::move(cmd.first);
    // The thread's halves of both channels are parked here until start() moves them out. That lets
    // a test queue commands and frames before the thread exists, and it means one fresh() supports
    // one start().
    thread_commands_ = std::move(cmd.second);
    thread_events_ = std::move(ev.first);
    events_ = std::move(ev.second);
  }

  // Commands sent before start() are waiting when the thread begins.
  void start(bool with_callback = true) {
    // Left empty when with_callback is false, so the thread runs with no callback to call.
    PartialCallback cb;
    if (with_callback)
      cb = [this](const std::string& text) {
        // The callback runs on the I/O thread while the test reads through partials(), so both
        // sides take the mutex.
        std::lock_guard l(mutex_);
        partials_.push_back(text);
      };
    // The closure holds its own copy of cb, because the local is gone when start() returns. It
    // also holds the fixture pointer, which stays valid because the destructor joins.
    thread_ = std::thread([this, cb] {
      cloud_io_thread_main(std::make_unique<FakeWebSocket>(ws_), std::move(thread_commands_),
                           std::move(thread_events_), cb);
    });
  }

  void send(CloudCommand c) { commands_.send(std::move(c)); }
  void audio(std::string bytes) { send(AudioCmd{std::vector<uint8_t>(bytes.begin(), bytes.end())}); }

  // The next event; nothing when the thread ended (or, as a guard, after 5 s).
  std::optional<CloudEvent> next_event() {
    // A closed channel returns at once with no value and a status other than Timeout. An empty
    // result without a recorded failure is therefore how the tests see that the thread has ended.
    auto r = events_.recv_timeout(std::chrono::seconds(5));
    if (r.status == RecvStatus::Timeout) ADD_FAILURE() << "no event and no end within 5 s";
    return std::move(r.value);
  }

  std::vector<std::string> partials() {
    std::lock_guard l(mutex_);
    return partials_;
  }

  std::shared_ptr<FakeWebSocketState> ws_;
  Sender<CloudCommand> commands_;
  Receiver<CloudCommand> thread_commands_;
  Sender<CloudEvent> thread_events_;
  Receiver<CloudEvent> events_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> partials_;
};

// Unwraps two variants: the event must hold a ServerMsg, and that must hold a T. No event, a
// CloudFailure or another message type gives nullptr. The pointer points into ev, so a test that
// reads fields keeps the event in a local first.
template <typename T>
const T* server_msg(const std::optional<CloudEvent>& ev) {
  if (!ev) return nullptr;
  const auto* msg = std::get_if<ServerMsg>(&*ev);
  return msg ? std::get_if<T>(msg) : nullptr;
}

// Works on a copy of the log, since the I/O thread may still be writing, and reduces each entry to
// a pair so that whole sequences compare with ==.
std::vector<std::pair<Kind, std::string>> writes(const FakeWebSocketState& s) {
  std::vector<std::pair<Kind, std::string>> out;
  for (const auto& w : s.written_copy()) out.emplace_back(w.kind, w.payload);
  return out;
}

TEST_F(CloudIo, HoldsAudioAndEndUntilTheFirstReadyThenSendsThemInOrderBeforeTheEvent) {
  audio("a1");
  audio("b2");
  send(EndCmd{});
  start();
  // Three reads show that the loop has gone round with the commands already queued. The empty
  // write log then means that they are held, not that the thread has yet to run.
  ASSERT_TRUE(ws_->wait_reads(3));  // commands are served before reads
  EXPECT_TRUE(writes(*ws_).empty());

  ws_->push_text(R"({"type":"ready","remaining_s":60})");
  auto ev = next_event();
  ASSERT_TRUE(server_msg<ReadyMsg>(ev));
  // Checked without waiting, which works because the held frames are written before the ready
  // event is passed on.
  EXPECT_EQ(writes(*ws_), (std::vector<std::pair<Kind, std::string>>{
                              {Kind::Binary, "a1"}, {Kind::Binary, "b2"}, {Kind::Text, R"({"type":"end"})"}}));

  // A second ready is passed on too; audio after the end is discarded.
  ws_->push_text(R"({"type":"ready","remaining_s":59})");
  EXPECT_TRUE(server_msg<ReadyMsg>(next_event()));
  audio("late");
  // Neither the late audio nor this second End reaches the connection. The Cancel after them is
  // still served and adds the cancel text and the Close.
  send(EndCmd{});
  send(CancelCmd{});
  EXPECT_FALSE(next_event());
  EXPECT_EQ(writes(*ws_), (std::vector<std::pair<Kind, std::string>>{{Kind::Binary, "a1"},
                                                                    {Kind::Binary, "b2"},
                                                                    {Kind::Text, R"({"type":"end"})"},
                                                                    {Kind::Text, R"({"type":"cancel"})"},
                                                                    {Kind::Close, ""}}));
}

TEST_F(CloudIo, UnusableFramesDoNotHoldHeldAudioBack) {
  audio("x");
  // The string "10" where a number belongs makes the whole frame unusable, so it does not count as
  // the ready that would release the audio.
  ws_->push_text(R"({"type":"ready","remaining_s":"10"})");
  ws_->push_text(R"({"type":"partial","text":"sync"})");
  start();
  // By the third read both queued frames have been handled, so the Cancel cannot overtake them.
  ASSERT_TRUE(ws_->wait_reads(3));
  send(CancelCmd{});
  EXPECT_FALSE(next_event());
  EXPECT_EQ(partials(), std::vector<std::string>{"sync"});
  for (const auto& w : ws_->written_copy()) EXPECT_NE(w.kind, Kind::Binary);
}

TEST_F(CloudIo, PartialsGoToTheCallbackAndGarbageBetweenThemIsIgnored) {
  start();
  ws_->push_text(R"({"type":"partial","text":"при"})");
  ws_->push_text("garbage");
  // A repeated key spoils the whole frame, so neither "a" nor "b" shows up among the partials.
  ws_->push_text(R"({"type":"partial","text":"a","text":"b"})");
  ws_->push({WsReadStatus::Binary, "\x01\x02"});
  ws_->push_text(R"({"type":"partial","text":"привет"})");
  ws_->push_text(R"({"type":"final","text":"привет.","audio_s":1.25})");
  auto ev = next_event();
  ASSERT_TRUE(server_msg<FinalMsg>(ev));
  EXPECT_EQ(server_msg<FinalMsg>(ev)->text, "привет.");
  EXPECT_EQ(partials(), (std::vector<std::string>{"при", "привет"}));

  // A final does not end the stream; a normal Close does, without an event.
  ws_->push(close_frame(1000, "bye"));
  EXPECT_FALSE(next_event());
  EXPECT_TRUE(ws_->wait_destroyed());
}

TEST_F(CloudIo, PartialWithoutCallbackHasNoEffect) {
  start(false);
  ws_->push_text(R"({"type":"partial","text":"a"})");
  // A Close without a status ends the thread as quietly as code 1000 does: no event and nothing
  // written.
  ws_->push(close_frame(std::nullopt, ""));
  EXPECT_FALSE(next_event());
  EXPECT_TRUE(writes(*ws_).empty());
}

TEST_F(CloudIo, AbnormalCloseBecomesOneServerError) {
  start();
  ws_->push(close_frame(1008, "in_use"));
  auto ev = next_event();
  ASSERT_TRUE(server_msg<ErrorMsg>(ev));
  // No error message came before the Close, so its reason fills both the code and the message.
  EXPECT_EQ(server_msg<ErrorMsg>(ev)->code, "in_use");
  EXPECT_EQ(server_msg<ErrorMsg>(ev)->message, "in_use");
  EXPECT_FALSE(next_event());
}

TEST_F(CloudIo, ReadFailuresEndTheThread) {
  start();
  WsRead failed{WsReadStatus::Failed};
  failed.error = Error("tls: decryption failed");
  ws_->push(failed);
  auto ev = next_event();
  ASSERT_TRUE(ev && std::holds_alternative<CloudFailure>(*ev));
  // The text of the read error is carried over unchanged into the network failure.
  EXPECT_EQ(std::get<CloudFailure>(*ev), CloudFailure::network("tls: decryption failed"));
  EXPECT_FALSE(next_event());
}

TEST_F(CloudIo, ADroppedConnectionEndsSilently) {
  start();
  // Closed is a connection that went away without a Close frame, unlike the Close status built by
  // close_frame(). The thread reports nothing for it.
  ws_->push({WsReadStatus::Closed});
  EXPECT_FALSE(next_event());
}

TEST_F(CloudIo, ClosedCommandChannelBeforeTheEndCancels) {
  start();
  // Dropping the sender without an End counts as giving up, so the thread writes the same two
  // frames as for an explicit Cancel.
  commands_.reset();
  EXPECT_FALSE(next_event());
  EXPECT_EQ(writes(*ws_), (std::vector<std::pair<Kind, std::string>>{{Kind::Text, R"({"type":"cancel"})"},
                                                                    {Kind::Close, ""}}));
}

// A session let go while the thread is reading queues its Cancel and stops
// taking events; a message read then must not end the thread without serving
// that Cancel.
TEST_F(CloudIo, AMessageForASessionLetGoMidReadStillCancelsTheStream) {
  struct Case {
    const char* name;
    bool before_ready;  // audio held, no ready yet
    bool end_first;
    const char* message;
    std::vector<std::pair<Kind, std::string>> written;
  };
  // In the first case the ready still flushes the held "a1" before the Cancel is served, so three
  // writes are expected. The other two cases have their ready behind them and differ in whether an
  // End went out before the Cancel.
  const std::vector<Case> cases = {
      {"the first ready", true, false, R"({"type":"ready","remaining_s":1})",
       {{Kind::Binary, "a1"}, {Kind::Text, R"({"type":"cancel"})"}, {Kind::Close, ""}}},
      {"an error while streaming", false, false, R"({"type":"error","code":"busy","message":"x"})",
       {{Kind::Text, R"({"type":"cancel"})"}, {Kind::Close, ""}}},
      {"a final after the end", false, true, R"({"type":"final","text":"ok","audio_s":1})",
       {{Kind::Text, R"({"type":"end"})"}, {Kind::Text, R"({"type":"cancel"})"}, {Kind::Close, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    std::atomic<bool> armed{false}, fired{false};
    // The release happens while a read is under way, and that read brings
    // the message.
    ws_->on_read = [&] {
      // The hook runs on the I/O thread at each read. Until armed is set it does nothing, and the
      // exchange makes the release happen once, however many reads follow.
      if (!armed || fired.exchange(true)) return;
      // The order matters: the Cancel must be queued before the sender is dropped, and the event
      // side closed before the message is pushed. Forwarding that message then fails while the
      // Cancel is still waiting.
      send(CancelCmd{});
      commands_.reset();
      events_.close();
      ws_->push_text(c.message);
    };
    if (c.before_ready) {
      audio("a1");
    } else {
      ws_->push_text(R"({"type":"ready","remaining_s":1})");
      if (c.end_first) send(EndCmd{});
    }
    start();
    if (!c.before_ready) {
      ASSERT_TRUE(server_msg<ReadyMsg>(next_event()));
    }
    // Set after the ready event has been taken, so the release cannot fall on the read that
    // delivers that ready. With audio held there is no such event to wait for.
    armed = true;
    ASSERT_TRUE(ws_->wait_destroyed());
    // The hook refers to locals of this loop round, so the thread must be finished before they go
    // away and before fresh() sets up the next case.
    thread_.join();
    EXPECT_TRUE(fired);
    EXPECT_EQ(writes(*ws_), c.written);
  }
}

TEST_F(CloudIo, ClosedCommandChannelAfterTheEndStillReadsTheAnswer) {
  ws_->push_text(R"({"type":"ready","remaining_s":1})");
  send(EndCmd{});
  start();
  EXPECT_TRUE(server_msg<ReadyMsg>(next_event()));
  // The ready event has arrived, so the End is already written. Dropping the sender now is no
  // cancel, and the log below holds nothing but the end.
  commands_.reset();
  ws_->push_text(R"({"type":"final","text":"ok","audio_s":1})");
  EXPECT_TRUE(server_msg<FinalMsg>(next_event()));
  ws_->push(close_frame(1000, ""));
  EXPECT_FALSE(next_event());
  EXPECT_EQ(writes(*ws_), (std::vector<std::pair<Kind, std::string>>{{Kind::Text, R"({"type":"end"})"}}));
}

TEST_F(CloudIo, WatchdogFiresOnlyAfterMoreThan120sFromTheFirstEnd) {
  FakeClock fake;
  ScopedClock scoped(fake);
  ws_->push_text(R"({"type":"ready","remaining_s":1})");
  start();
  EXPECT_TRUE(server_msg<ReadyMsg>(next_event()));
  send(EndCmd{});
  // The End must be on the wire before the clock moves, or the watchdog could start from a later
  // time and the sums below would not hold.
  ASSERT_TRUE(ws_->wait_written(1));
  fake.advance(std::chrono::seconds(60));
  send(EndCmd{});  // a second End does not move the start of the watchdog
  // The clock now stands 120 s after the first End but 60 s after the second. If the second one
  // restarted the watchdog, the extra millisecond below would not trigger it.
  fake.advance(std::chrono::seconds(60));
  size_t reads = 0;
  {
    std::lock_guard l(ws_->mutex);
    reads = ws_->reads;
  }
  // Three more reads give the loop time to check the watchdog at exactly 120 s. The count is taken
  // after the advance so that earlier reads do not satisfy the wait.
  ASSERT_TRUE(ws_->wait_reads(reads + 3));
  EXPECT_EQ(events_.try_recv().status, RecvStatus::Timeout) << "exactly 120 s is not yet too long";

  fake.advance(std::chrono::milliseconds(1));
  auto ev = next_event();
  ASSERT_TRUE(ev && std::holds_alternative<CloudFailure>(*ev));
  EXPECT_EQ(std::get<CloudFailure>(*ev), CloudFailure::network("server did not answer"));
  EXPECT_FALSE(next_event());
  // When the watchdog fires, the thread leaves without writing a cancel or a Close.
  EXPECT_EQ(writes(*ws_), (std::vector<std::pair<Kind, std::string>>{{Kind::Text, R"({"type":"end"})"}}));
}

TEST_F(CloudIo, FailedWriteReportsTheServiceErrorFoundByTheDrain) {
  // The number is the index of the first write that fails: 0 fails the very first one, while 1
  // lets a single write through.
  ws_->fail_writes_from = 0;
  audio("a");
  ws_->push_text(R"({"type":"ready","remaining_s":1})");
  // The flush of "a" fails on the ready, and the thread then reads what the service had already
  // sent. This final is passed over in that search, and the error behind it becomes the one event.
  ws_->push_text(R"({"type":"final","text":"dropped while draining","audio_s":1})");
  ws_->push_text(R"({"type":"error","code":"auth","message":"token expired"})");
  start();
  auto ev = next_event();
  ASSERT_TRUE(server_msg<ErrorMsg>(ev));
  EXPECT_EQ(server_msg<ErrorMsg>(ev)->code, "auth");
  EXPECT_EQ(server_msg<ErrorMsg>(ev)->message, "token expired");
  EXPECT_FALSE(next_event());
}

TEST_F(CloudIo, FailedWriteWithAnAbnormalCloseReportsTheClose) {
  ws_->fail_writes_from = 0;
  audio("a");
  ws_->push_text(R"({"type":"ready","remaining_s":1})");
  // Here the drain finds no error message, but the abnormal Close serves as one, with its reason
  // as the code.
  ws_->push(close_frame(1008, "busy"));
  start();
  auto ev = next_event();
  ASSERT_TRUE(server_msg<ErrorMsg>(ev)) << "no Ready event after a failed flush";
  EXPECT_EQ(server_msg<ErrorMsg>(ev)->code, "busy");
  EXPECT_FALSE(next_event());
}

TEST_F(CloudIo, FailedWriteWithNothingFromTheServiceReportsTheWriteError) {
  // Write 0 ("a") succeeds and write 1 ("b") fails, so "c" is not written either. The drain finds
  // nothing from the service, which leaves the write error itself to report.
  ws_->fail_writes_from = 1;
  audio("a");
  audio("b");
  audio("c");
  start();
  ws_->push_text(R"({"type":"ready","remaining_s":1})");
  auto ev = next_event();
  ASSERT_TRUE(ev && std::holds_alternative<CloudFailure>(*ev));
  EXPECT_EQ(std::get<CloudFailure>(*ev), CloudFailure::network("Broken pipe"));
  EXPECT_FALSE(next_event());
  EXPECT_EQ(writes(*ws_), (std::vector<std::pair<Kind, std::string>>{{Kind::Binary, "a"}}));
}

}  // namespace
}  // namespace ravlen::cloud_client
