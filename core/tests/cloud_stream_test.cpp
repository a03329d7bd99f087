// Cloud sessions against the fake cloud service on loopback, plain and TLS.
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "beast_websocket.h"
#include "fake_cloud.h"
#include "ravlen/cloud_session.h"

namespace ravlen::cloud_client {
namespace {

using tools::FakeCloudService;
using tools::ReceivedFrame;
using tools::Script;
namespace step = tools::step;
using namespace std::chrono_literals;

const char* kReady = R"({"type":"ready","remaining_s":600})";

const tools::TestTls& test_tls() {
  // Built on first use and kept for the whole run, so that the service's certificate and the CA
  // the connector trusts come from the same set.
  static const tools::TestTls tls = tools::make_test_tls({"localhost", "127.0.0.1"});
  return tls;
}

// The text goes into the JSON unescaped, so a quote or backslash in it would break the frame.
// Doubled braces are how fmt writes a literal brace.
std::string final_msg(const std::string& text, double audio_s) {
  return fmt::format(R"({{"type":"final","text":"{}","audio_s":{}}})", text, audio_s);
}
std::string partial_msg(const std::string& text) { return fmt::format(R"({{"type":"partial","text":"{}"}})", text); }
std::string error_msg(const std::string& code, const std::string& message) {
  return fmt::format(R"({{"type":"error","code":"{}","message":"{}"}})", code, message);
}

// The payload expected for samples sent as one frame, at two bytes per sample: 3 samples give 6
// bytes.
std::string bytes_of(const std::vector<float>& samples) {
  auto pcm = pcm16_from_f32(samples);
  return std::string(pcm.begin(), pcm.end());
}

// Waits (for real, bounded) for partial texts from the I/O thread.
class Partials {
 public:
  // The callback keeps a pointer to this object, so a Partials must outlive the session that uses
  // it. The tests declare it before the session for that reason.
  PartialCallback callback() {
    return [this](const std::string& text) {
      std::lock_guard l(mutex_);
      texts_.push_back(text);
      cv_.notify_all();
    };
  }
  bool wait_for(const std::string& text) {
    std::unique_lock l(mutex_);
    // The predicate searches all texts so far, so one that arrived before the call counts too and
    // no wakeup can be missed.
    return cv_.wait_for(l, 10s, [&] { return std::find(texts_.begin(), texts_.end(), text) != texts_.end(); });
  }
  std::vector<std::string> texts() {
    std::lock_guard l(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> texts_;
};

// Runs finish() on another thread and moves the fake clock on until it
// returns; only the result is checked, never how long it took.
// `before` runs once finish() has been called, before the clock moves.
CloudResult<CloudTranscript> finish_on_fake_clock(CloudSession session, Duration timeout, FakeClock& fake,
                                                  const std::function<void()>& before = {}) {
  // finish() consumes the session, so the session is moved into the task, and the lambda is
  // mutable so that it can be moved out again.
  auto fut = std::async(std::launch::async,
                        [s = std::move(session), timeout]() mutable { return std::move(s).finish(timeout); });
  // Lets a test wait until the I/O thread has read certain frames. Without it the clock could pass
  // the deadline before they arrive.
  if (before) before();
  const Duration step_size = 1s;
  // Each round waits up to 5 ms of real time and then adds 1 s of fake time, so a 20 s timeout
  // takes about 20 rounds. The cap ends the loop after roughly 500 real seconds, after which get()
  // blocks until the result is there.
  for (int i = 0; i < 100000 && fut.wait_for(5ms) != std::future_status::ready; ++i) fake.advance(step_size);
  return fut.get();
}

class CloudStream : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }

  std::unique_ptr<FakeCloudService> serve(Script script) {
    auto s = std::make_unique<FakeCloudService>(std::move(script),
                                                tls() ? std::optional(test_tls()) : std::nullopt);
    // Both host names are in the test certificate. Each call replaces url_, so a test that serves
    // several times must connect to the newest service before it calls serve() again.
    url_ = s->url(tls() ? "localhost" : "127.0.0.1");
    return s;
  }

  CloudSession open(PartialCallback cb = nullptr, std::string lang = "ru") {
    auto r = CloudSession::start(url_, "tok-1", lang, 5s, std::move(cb));
    if (auto* f = std::get_if<CloudFailure>(&r)) {
      ADD_FAILURE() << "start failed: " << f->text;
      // There is no session to return after a failed start, so the run stops here instead of going
      // on with an invalid value.
      std::abort();
    }
    return std::move(std::get<CloudSession>(r));
  }

  std::unique_ptr<platform::os::BeastWebSocketConnector> connector_ =
      tls() ? platform::os::BeastWebSocketConnector::trusting_extra_ca_for_tests(test_tls().ca_pem)
            : std::make_unique<platform::os::BeastWebSocketConnector>();
  // Declared after connector_ so that it is destroyed first, and the connector is no longer
  // installed by the time it goes away. CloudSession::start() gets no connector argument and
  // relies on this one.
  platform::ScopedService<platform::WebSocketConnector> installed_{*connector_};
  std::string url_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, CloudStream, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// On a failure it records the test error and returns an empty transcript, so the caller's
// remaining checks still run. The message prints text, code and message together, since network
// failures fill the first and service errors the other two.
CloudTranscript expect_transcript(CloudResult<CloudTranscript> r) {
  if (auto* f = std::get_if<CloudFailure>(&r)) {
    ADD_FAILURE() << "failure: " << f->text << f->code << " " << f->message;
    return {};
  }
  return std::get<CloudTranscript>(std::move(r));
}

// The counterpart for tests that expect no text: a transcript is recorded as an error, and an
// empty failure is returned.
CloudFailure expect_failure(CloudResult<CloudTranscript> r) {
  if (auto* t = std::get_if<CloudTranscript>(&r)) {
    ADD_FAILURE() << "transcript: " << t->text;
    return {};
  }
  return std::get<CloudFailure>(std::move(r));
}

TEST_P(CloudStream, StreamsStartAudioAndEndAndReturnsTheFinalOnClose) {
  // The steps run in order, so the partial and the final are held back until the client's end has
  // arrived.
  auto service = serve({step::wait_for("start"), step::send(kReady), step::wait_for("end"),
                        step::send(partial_msg("hel")), step::send(final_msg("hello", 2.5)),
                        step::close(1000, "done")});
  Partials partials;
  auto session = open(partials.callback());
  // The 3-sample buffer checks that a short piece goes out as its own 6-byte frame, neither padded
  // nor merged with the one before.
  std::vector<float> a(1600, 0.25f), b(1600, -0.5f), c(3, 1.0f);
  session.send_audio(a);
  session.send_audio(b);
  session.send_audio(c);
  auto t = expect_transcript(std::move(session).finish(20s));
  EXPECT_EQ(t.text, "hello");
  EXPECT_EQ(t.audio_s, 2.5);
  EXPECT_FALSE(t.error);
  EXPECT_EQ(partials.texts(), std::vector<std::string>{"hel"});

  auto frames = service->frames();
  // Five frames are needed: the start, three audio frames and the end. More may follow them, so
  // the count is a lower bound.
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[0].kind, ReceivedFrame::Kind::Text);
  EXPECT_EQ(frames[0].payload, R"({"type":"start","token":"tok-1","lang":"ru","client":"ravlen-desktop/0.1.20"})");
  EXPECT_EQ(frames[1].payload, bytes_of(a));
  EXPECT_EQ(frames[2].payload, bytes_of(b));
  EXPECT_EQ(frames[3].payload, bytes_of(c));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(frames[i].kind, ReceivedFrame::Kind::Binary);
  EXPECT_EQ(frames[4].payload, R"({"type":"end"})");

  // The handshake carries the standard headers and nothing else.
  auto hs = service->handshake();
  ASSERT_TRUE(hs);
  EXPECT_EQ(hs->target, "/v1/stream");
  EXPECT_EQ(hs->host, fmt::format("{}:{}", tls() ? "localhost" : "127.0.0.1", service->port()));
  std::set<std::string> names;
  for (auto n : hs->header_names) {
    // Header names ignore case, so they are lowered before comparing. The cast to unsigned char is
    // needed because tolower() is undefined for negative char values.
    for (auto& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    names.insert(n);
  }
  EXPECT_EQ(names, (std::set<std::string>{"host", "upgrade", "connection", "sec-websocket-key",
                                          "sec-websocket-version"}));
}

TEST_P(CloudStream, AudioAndEndWaitForALateReady) {
  // The ready is held back at wait_signal() until the test calls signal(), which fixes the order
  // of events without relying on timing.
  auto service = serve({step::wait_for("start"), step::wait_signal(), step::send(kReady), step::wait_for("end"),
                        step::send(final_msg("late", 1)), step::close(1000)});
  auto session = open();
  std::vector<float> a(160, 0.1f), b(160, 0.2f);
  session.send_audio(a);
  session.send_audio(b);
  // finish() blocks until the answer comes, and the answer depends on the signal sent from this
  // thread, so it has to run on another one.
  auto fut = std::async(std::launch::async, [s = std::move(session)]() mutable { return std::move(s).finish(20s); });
  ASSERT_TRUE(service->wait_for_text("start"));
  // Whatever the client has done so far, nothing but the start may be out.
  EXPECT_EQ(service->frames().size(), 1u);
  service->signal();
  auto t = expect_transcript(fut.get());
  EXPECT_EQ(t.text, "late");
  auto frames = service->frames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames[1].payload, bytes_of(a));
  EXPECT_EQ(frames[2].payload, bytes_of(b));
  EXPECT_EQ(frames[3].payload, R"({"type":"end"})");
}

TEST_P(CloudStream, FinishReadsTheServiceAnswer) {
  // Each case sets exactly one of transcript and failure. The loop tests transcript first and
  // otherwise dereferences failure, so a case with neither would be undefined behaviour.
  struct Case {
    const char* name;
    std::vector<std::string> answer;  // text frames after the end
    std::optional<uint16_t> close_code;
    std::string close_reason;
    // Ends the connection without a Close frame; close_code and close_reason are then ignored.
    bool drop = false;
    std::optional<CloudTranscript> transcript;
    std::optional<CloudFailure> failure;
  };
  // Of two finals the later one wins, so "second" with 2 s is returned. An error after a final
  // does not discard the text but travels in the transcript's error field. A final with a repeated
  // key or without audio_s is skipped, which leaves "clean" as the answer in the last case.
  const std::vector<Case> cases = {
      {"two finals", {final_msg("first", 1), final_msg("second", 2)}, 1000, "", false,
       CloudTranscript{"second", std::nullopt, 2}, std::nullopt},
      {"final then in_use", {final_msg("kept", 1), error_msg("in_use", "elsewhere")}, 1008, "in_use", false,
       CloudTranscript{"kept", CloudFailure::server("in_use", "elsewhere"), 1}, std::nullopt},
      {"auth error", {error_msg("auth", "bad token")}, 1008, "auth", false, std::nullopt,
       CloudFailure::server("auth", "bad token")},
      {"close in_use", {}, 1008, "in_use", false, std::nullopt, CloudFailure::server("in_use", "in_use")},
      {"close 1001 without reason", {}, 1001, "", false, std::nullopt, CloudFailure::server("", "")},
      {"close without status", {}, std::nullopt, "", false, std::nullopt,
       CloudFailure::network("connection closed before the final text")},
      {"close 1000 with reason", {final_msg("ok", 1)}, 1000, "bye", false, CloudTranscript{"ok", std::nullopt, 1},
       std::nullopt},
      {"dropped", {}, std::nullopt, "", true, std::nullopt,
       CloudFailure::network("connection closed before the final text")},
      {"garbage and duplicate keys",
       {"garbage", R"({"type":"final","text":"a","text":"b","audio_s":1})", R"({"type":"final","text":"x"})",
        final_msg("clean", 3)},
       1000, "", false, CloudTranscript{"clean", std::nullopt, 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{step::wait_for("start"), step::send(kReady), step::wait_for("end")};
    for (const auto& text : c.answer) script.push_back(step::send(text));
    // An empty close_code sends a Close without a status. With no final before it, that gives the
    // same network failure as a dropped connection.
    script.push_back(c.drop ? step::drop() : step::close(c.close_code, c.close_reason));
    auto service = serve(script);
    auto r = open().finish(20s);
    if (c.transcript) {
      auto t = expect_transcript(std::move(r));
      EXPECT_EQ(t.text, c.transcript->text);
      EXPECT_EQ(t.audio_s, c.transcript->audio_s);
      EXPECT_EQ(t.error, c.transcript->error);
    } else {
      // Without a final, the failure comes from the error message if there was one, and otherwise
      // from the Close: 1008 with "in_use" gives that word as both code and message, and 1001
      // without a reason leaves both empty.
      EXPECT_EQ(expect_failure(std::move(r)), *c.failure);
    }
  }
}

TEST_P(CloudStream, ErrorBeforeReadyEndsTheSession) {
  auto service = serve({step::wait_for("start"), step::send(error_msg("auth", "token expired")),
                        step::close(1008, "auth")});
  auto session = open();
  session.send_audio(std::vector<float>(160, 0.5f));
  EXPECT_EQ(expect_failure(std::move(session).finish(20s)), CloudFailure::server("auth", "token expired"));
  // The ready never came, so the 160 samples stayed held and no binary frame may appear.
  for (const auto& f : service->frames()) EXPECT_NE(f.kind, ReceivedFrame::Kind::Binary);
}

TEST_P(CloudStream, FinalWithoutCloseIsReturnedAtTheDeadlineThenTheSessionIsCancelled) {
  FakeClock fake;
  ScopedClock scoped(fake);
  auto service = serve({step::wait_for("start"), step::send(kReady), step::wait_for("end"),
                        step::send(final_msg("open", 1)), step::send(partial_msg("sync"))});
  Partials partials;
  // The "sync" partial is sent after the final, so once it has arrived the final has been read as
  // well. The clock may then run to the 20 s deadline without racing the network.
  auto t = expect_transcript(
      finish_on_fake_clock(open(partials.callback()), 20s, fake, [&] { ASSERT_TRUE(partials.wait_for("sync")); }));
  EXPECT_EQ(t.text, "open");
  // The cancel and the Close may still be on their way when finish() returns, so the frames are
  // read after the service has seen the connection end.
  ASSERT_TRUE(service->wait_ended());
  auto frames = service->frames();
  ASSERT_GE(frames.size(), 2u);
  // The last two frames are checked from the back: the cancel text, then the Close.
  EXPECT_EQ(frames[frames.size() - 2].payload, R"({"type":"cancel"})");
  EXPECT_EQ(frames.back().kind, ReceivedFrame::Kind::Close);
  EXPECT_FALSE(frames.back().close_code) << "the client's Close carries no status";
}

TEST_P(CloudStream, SilentServiceGivesNoFinalText) {
  FakeClock fake;
  ScopedClock scoped(fake);
  // An empty script sends nothing, not even a ready, so the deadline is all that can end the wait.
  auto service = serve({});
  EXPECT_EQ(expect_failure(finish_on_fake_clock(open(), 20s, fake)),
            CloudFailure::network("no final text after 20.0s"));
  ASSERT_TRUE(service->wait_ended());
  // The end is missing on purpose: without a ready it stays held, and the cancel at the deadline
  // goes out in its place.
  EXPECT_EQ(service->texts(), (std::vector<std::string>{
                                  R"({"type":"start","token":"tok-1","lang":"ru","client":"ravlen-desktop/0.1.20"})",
                                  R"({"type":"cancel"})"}));
}

TEST_P(CloudStream, WatchdogEndsASessionWhoseServiceNeverAnswersTheEnd) {
  FakeClock fake;
  ScopedClock scoped(fake);
  auto service = serve({step::wait_for("start"), step::send(kReady)});
  auto session = open();
  // The timeout of 1000 s is far beyond the 120 s watchdog, so the failure below must come from
  // the watchdog and not from the deadline.
  auto fut = std::async(std::launch::async, [s = std::move(session)]() mutable { return std::move(s).finish(1000s); });
  ASSERT_TRUE(service->wait_for_text("end"));
  // The watchdog needs more than 120 s, so with steps of 5 s it fires at 125 s at the earliest,
  // after 25 rounds.
  for (int i = 0; i < 100000 && fut.wait_for(5ms) != std::future_status::ready; ++i) fake.advance(5s);
  EXPECT_EQ(expect_failure(fut.get()), CloudFailure::network("server did not answer"));
}

TEST_P(CloudStream, ServerPingsAreAnsweredAndChangeNothing) {
  // One ping comes before the ready and one after the end, so both fall in phases where the client
  // is waiting for something else.
  auto service = serve({step::wait_for("start"), step::ping("p1"), step::send(kReady), step::wait_for("end"),
                        step::ping("p2"), step::send(final_msg("pong", 1)), step::close(1000)});
  auto session = open();
  session.send_audio(std::vector<float>(10, 0.0f));
  EXPECT_EQ(expect_transcript(std::move(session).finish(20s)).text, "pong");
  std::vector<std::string> pongs;
  for (const auto& f : service->frames())
    if (f.kind == ReceivedFrame::Kind::Pong) pongs.push_back(f.payload);
  // What is required is a reply to the first ping. Whether "p2" was answered as well is left open.
  ASSERT_FALSE(pongs.empty());
  EXPECT_EQ(pongs[0], "p1");
}

TEST_P(CloudStream, PartialsReachTheCallbackAndBadFramesAreSkipped) {
  auto service = serve({step::wait_for("start"), step::send(kReady), step::send(partial_msg("a")),
                        step::send("garbage"), step::send(R"({"type":"partial","text":"x","text":"y"})"),
                        step::send(partial_msg("b")), step::wait_for("end"), step::send(final_msg("ab", 1)),
                        step::close(1000)});
  Partials partials;
  auto session = open(partials.callback());
  // Frames are handled in order, so once "b" is here the two bad frames before it have been read
  // and passed over.
  ASSERT_TRUE(partials.wait_for("b"));
  EXPECT_EQ(expect_transcript(std::move(session).finish(20s)).text, "ab");
  EXPECT_EQ(partials.texts(), (std::vector<std::string>{"a", "b"}));
}

TEST_P(CloudStream, ReadyWithAWrongFieldTypeKeepsAudioHeld) {
  auto service = serve({step::wait_for("start"), step::send(R"({"type":"ready","remaining_s":"10"})"),
                        step::send(partial_msg("sync"))});
  Partials partials;
  auto session = open(partials.callback());
  session.send_audio(std::vector<float>(160, 0.5f));
  // The partial follows the bad ready on the wire, so its arrival proves that the ready was read
  // and did not release the audio. Cancelling earlier would prove nothing.
  ASSERT_TRUE(partials.wait_for("sync"));
  std::move(session).cancel();
  ASSERT_TRUE(service->wait_ended());
  for (const auto& f : service->frames()) EXPECT_NE(f.kind, ReceivedFrame::Kind::Binary);
  EXPECT_EQ(service->texts().back(), R"({"type":"cancel"})");
}

TEST_P(CloudStream, PollFailureReportsErrorsAndDiscardsOtherEvents) {
  {
    // The fake clock lives in this block alone, so the second half of the test runs on real time.
    FakeClock fake;
    ScopedClock scoped(fake);
    auto service = serve({step::wait_for("start"), step::send(kReady), step::send(final_msg("lost", 1)),
                          step::send(partial_msg("sync"))});
    Partials partials;
    auto session = open(partials.callback());
    // The final was sent before "sync", so it is already waiting as an event when the poll looks.
    // Without this wait the poll could find nothing, and finish() would then return the text.
    ASSERT_TRUE(partials.wait_for("sync"));
    EXPECT_FALSE(session.poll_failure());
    // The final taken by the poll is gone.
    EXPECT_EQ(expect_failure(finish_on_fake_clock(std::move(session), 20s, fake)),
              CloudFailure::network("no final text after 20.0s"));
  }
  {
    auto service = serve({step::wait_for("start"), step::send(kReady), step::send(error_msg("busy", "later")),
                          step::send(partial_msg("sync"))});
    Partials partials;
    auto session = open(partials.callback());
    ASSERT_TRUE(partials.wait_for("sync"));
    EXPECT_EQ(session.poll_failure(), CloudFailure::server("busy", "later"));
    // The first poll took the error out, so it is reported once and a second poll finds nothing.
    EXPECT_FALSE(session.poll_failure());
  }
}

TEST_P(CloudStream, DroppingASessionCancelsIt) {
  auto service = serve({step::wait_for("start"), step::send(kReady)});
  {
    // The session goes out of scope at the end of this block without finish() or cancel(), and
    // that must be enough to cancel the stream. The service is declared outside, so its frames can
    // still be read.
    auto session = open();
    session.send_audio(std::vector<float>(16, 0.0f));
  }
  ASSERT_TRUE(service->wait_ended());
  auto texts = service->texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), R"({"type":"cancel"})");
  EXPECT_EQ(service->frames().back().kind, ReceivedFrame::Kind::Close);
}

TEST_P(CloudStream, RecognizeBufferSendsChunksThenTheEnd) {
  Script script{step::wait_for("start"), step::send(kReady), step::wait_for("end"), step::send(final_msg("buf", 0.2)),
                step::close(1000)};
  {
    auto service = serve(script);
    // A 200 ms chunk holds 3200 samples, or 6400 bytes. With 3201 samples one is left over and
    // goes out as a second frame of 2 bytes.
    std::vector<float> samples(3201, 0.5f);
    auto r = recognize_buffer(url_, "tok-1", "en", samples, 200);
    // The failure text is evaluated when the assertion fails, so std::get does not throw on the
    // good path.
    ASSERT_TRUE(std::holds_alternative<BufferTranscript>(r)) << std::get<CloudFailure>(r).text;
    EXPECT_EQ(std::get<BufferTranscript>(r).transcript.text, "buf");
    EXPECT_GE(std::get<BufferTranscript>(r).finish_wait, Duration::zero());
    std::vector<size_t> sizes;
    for (const auto& f : service->frames())
      if (f.kind == ReceivedFrame::Kind::Binary) sizes.push_back(f.payload.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{6400, 2}));
    auto texts = service->texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], R"({"type":"start","token":"tok-1","lang":"en","client":"ravlen-desktop/0.1.20"})");
    EXPECT_EQ(texts[1], R"({"type":"end"})");
  }
  {
    auto service = serve(script);
    // A chunk length of 0 ms does not loop forever or send empty frames. It falls back to one
    // sample per frame, so 7 samples give 7 frames of 2 bytes.
    auto r = recognize_buffer(url_, "tok-1", "en", std::vector<float>(7, 0.1f), 0);
    ASSERT_TRUE(std::holds_alternative<BufferTranscript>(r));
    size_t binaries = 0;
    for (const auto& f : service->frames())
      if (f.kind == ReceivedFrame::Kind::Binary) {
        ++binaries;
        EXPECT_EQ(f.payload.size(), 2u);
      }
    EXPECT_EQ(binaries, 7u);
  }
  {
    auto service = serve(script);
    // Without samples no audio frame is sent, but the start and the end still go out, so the
    // service can answer with a final.
    auto r = recognize_buffer(url_, "tok-1", "en", {}, 200);
    ASSERT_TRUE(std::holds_alternative<BufferTranscript>(r));
    for (const auto& f : service->frames()) EXPECT_NE(f.kind, ReceivedFrame::Kind::Binary);
    EXPECT_EQ(service->texts().at(1), R"({"type":"end"})");
  }
}

TEST_P(CloudStream, RecognizeBufferStopsOnAServiceError) {
  auto service = serve({step::wait_for("start"), step::send(error_msg("busy", "later")), step::close(1008, "busy")});
  // At 100 ms per chunk this is ten chunks of 1600 samples, enough for the error to arrive while
  // the buffer is still being handed over.
  auto r = recognize_buffer(url_, "tok-1", "en", std::vector<float>(16000, 0.1f), 100);
  ASSERT_TRUE(std::holds_alternative<CloudFailure>(r));
  EXPECT_EQ(std::get<CloudFailure>(r), CloudFailure::server("busy", "later"));
}

TEST_P(CloudStream, StartFailuresAreNetworkFailures) {
  uint16_t closed_port;
  {
    auto service = serve({});
    // The port belonged to a service that is gone when the block ends, so a connection to it is
    // refused.
    closed_port = service->port();
  }
  auto refused = CloudSession::start(fmt::format("{}://127.0.0.1:{}/v1/stream", tls() ? "wss" : "ws", closed_port),
                                     "t", "en", 5s, nullptr);
  ASSERT_TRUE(std::holds_alternative<CloudFailure>(refused));
  EXPECT_EQ(std::get<CloudFailure>(refused), CloudFailure::network("Connection refused"));

  auto https = CloudSession::start("https://127.0.0.1/v1/stream", "t", "en", 5s, nullptr);
  // The scheme is rejected whatever the parameter is. If the start had succeeded, std::get would
  // throw and fail the test.
  EXPECT_EQ(std::get<CloudFailure>(https), CloudFailure::network("cloud URL must be ws:// or wss://"));
}

// A plain TEST, since the result does not depend on the TLS parameter. It therefore installs its
// own connector instead of using the one from the fixture.
TEST(CloudStreamSafety, PlainWebSocketOnlyToLoopback) {
  platform::os::BeastWebSocketConnector connector;
  platform::ScopedService<platform::WebSocketConnector> installed(connector);
  // A documentation address: refused before any packet is sent.
  auto r = CloudSession::start("ws://192.0.2.1/v1/stream", "t", "en", 5s, nullptr);
  ASSERT_TRUE(std::holds_alternative<CloudFailure>(r));
  EXPECT_EQ(std::get<CloudFailure>(r),
            CloudFailure::network("ws:// is allowed only to loopback addresses, not 192.0.2.1"));
}

}  // namespace
}  // namespace ravlen::cloud_client
