// The live cloud job against the fake cloud service on loopback: every way
// it ends, what reaches the early-error slot, and what the service received.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "beast_websocket.h"
#include "capture/recorder_test_util.h"
#include "fake_cloud.h"
#include "ravlen/applog.h"
#include "recognition/cloud_job.h"

namespace ravlen::cloud {
namespace {

using namespace std::chrono_literals;
using tools::FakeCloudService;
using tools::ReceivedFrame;
using tools::Script;
namespace step = tools::step;

const char* kReady = R"({"type":"ready","remaining_s":600})";
// The doubled braces are how fmt writes literal ones. The text goes in unescaped, so it must hold
// no quote or backslash or the message stops being valid JSON. The same goes for the two helpers
// below.
std::string final_msg(const std::string& text, double audio_s) {
  return fmt::format(R"({{"type":"final","text":"{}","audio_s":{}}})", text, audio_s);
}
std::string error_msg(const std::string& code, const std::string& message) {
  return fmt::format(R"({{"type":"error","code":"{}","message":"{}"}})", code, message);
}
std::string partial_msg(const std::string& text) { return fmt::format(R"({{"type":"partial","text":"{}"}})", text); }

// A job on its own thread, fed by the test as the recorder would feed it.
struct RunningJob {
  // Resetting this sender is how a test says that the recording has ended: the job then sees its
  // input closed.
  Sender<std::vector<float>> chunks;
  CloudJob handle;
  // Guards the partials, which the job's thread appends while the test may be reading them.
  std::mutex mutex;
  std::vector<std::string> partials;

  // The partial callback captures this object's address, so it must stay in place and outlive its
  // job. The handle is stored before the thread is started.
  RunningJob(std::string url, std::function<account::ApiResult<std::string>()> token) {
    auto [tx, rx] = channel<std::vector<float>>();
    chunks = std::move(tx);
    CloudAccount account{std::move(url), std::move(token), [] {}, [] {}};
    CloudJobParts parts = make_cloud_job(std::move(rx), "en", std::move(account), [this](const std::string& text) {
      std::lock_guard l(mutex);
      partials.push_back(text);
    });
    handle = std::move(parts.handle);
    spawn_cloud_job(std::move(parts.inputs));
  }
  void send(size_t n = 1600, float value = 0.25f) { chunks.send(std::vector<float>(n, value)); }
  // Gives nullopt when the limit passes or the channel closes with no result, so a hung job fails
  // the test instead of blocking it. The outcome is moved out and can be taken once.
  std::optional<CloudOutcome> result(std::chrono::seconds limit = 20s) {
    Received<CloudOutcome> got = handle.result.recv_timeout(limit);
    if (!got.ok()) return std::nullopt;
    return std::move(*got.value);
  }
  // Copies the slot while the lock is held; the temporary guard lasts until the return value has
  // been made.
  std::optional<CloudFailure> early() { return *handle.early->lock(); }
};

// On the wrong outcome this records a failure and returns an empty value, so the caller carries on
// to its other checks instead of throwing from std::get. The transcript version below works the
// same way.
CloudFailure expect_failure(const std::optional<CloudOutcome>& r) {
  if (!r) {
    ADD_FAILURE() << "no result";
    return {};
  }
  if (auto* t = std::get_if<CloudTranscript>(&*r)) {
    ADD_FAILURE() << "transcript: " << t->text;
    return {};
  }
  return std::get<CloudFailure>(*r);
}

CloudTranscript expect_transcript(const std::optional<CloudOutcome>& r) {
  if (!r) {
    ADD_FAILURE() << "no result";
    return {};
  }
  if (auto* f = std::get_if<CloudFailure>(&*r)) {
    ADD_FAILURE() << "failure: " << failure_text(*f);
    return {};
  }
  return std::get<CloudTranscript>(*r);
}

class CloudJobTest : public ::testing::Test {
 protected:
  CloudJobTest() { applog::clear_for_tests(); }
  ~CloudJobTest() override {
    // Linux keeps 15 characters of a thread name, hence the cut-off end. Waiting here, in the
    // destructor's body, matters because the members are destroyed after it: a job still running
    // would otherwise use a connector that is gone. It also fails any test that leaves its job
    // behind.
    EXPECT_TRUE(testing::eventually([] { return testing::threads_named("ravlen-cloud-jo") == 0; }));
  }
  static account::ApiResult<std::string> token() { return std::string("tok-7"); }

  // Declared before the slot that refers to it, so the slot is emptied first on destruction.
  platform::os::BeastWebSocketConnector connector_;
  platform::ScopedService<platform::WebSocketConnector> installed_{connector_};
};

TEST_F(CloudJobTest, StreamsWhileRecordingAndReturnsTheFinalText) {
  // The partial is sent before the end is awaited, so it must be delivered while the session is
  // open; the final text comes only after the job has announced the end.
  FakeCloudService service({step::wait_for("start"), step::send(kReady), step::send(partial_msg("hel")),
                            step::wait_for("end"), step::send(final_msg("hello", 0.3)), step::close(1000)});
  RunningJob job(service.url(), token);
  job.send(1600, 0.25f);
  job.send(1600, -0.25f);
  job.send(1600, 0.5f);
  // With the input closed, the job sends what is left and then the end message the script waits
  // for.
  job.chunks.reset();  // the recording ended
  CloudTranscript t = expect_transcript(job.result());
  EXPECT_EQ(t.text, "hello");
  EXPECT_FALSE(t.error);
  EXPECT_FALSE(job.early());
  {
    std::lock_guard l(job.mutex);
    EXPECT_EQ(job.partials, std::vector<std::string>{"hel"});
  }
  auto texts = service.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"type":"start","token":"tok-7","lang":"en","client":"ravlen-desktop/0.1.20"})");
  EXPECT_EQ(texts[1], R"({"type":"end"})");
  size_t binaries = 0;
  for (const auto& f : service.frames()) binaries += f.kind == ReceivedFrame::Kind::Binary;
  // One binary frame for each chunk sent: chunks are neither merged nor split.
  EXPECT_EQ(binaries, 3u);
  size_t connected = 0, final_line = 0;
  // The times in these lines vary from run to run, so each is matched by its fixed beginning and
  // ending. The counts show that each line is logged exactly once.
  for (const std::string& l : testing::log_texts()) {
    connected += l.rfind("ravlen: cloud connected in ", 0) == 0 && l.ends_with(" ms");
    final_line += l.rfind("ravlen: cloud final 0.3s audio, ", 0) == 0 && l.ends_with(" ms after release");
  }
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(final_line, 1u);
}

TEST_F(CloudJobTest, ARecordingThatEndsBeforeTheServiceIsReadyIsSentWhole) {
  // The service answers late; the token comes late too.
  FakeCloudService service({step::wait_for("start"), step::wait_signal(), step::send(kReady), step::wait_for("end"),
                            step::send(final_msg("late", 0.2)), step::close(1000)});
  // The first promise tells the test that the job is asking for its token, the second holds the
  // answer back. Together they force the order: asked, recorded, released, and only then
  // connected.
  std::promise<void> token_asked;
  std::promise<void> give_token;
  // A shared future because std::function needs a callable that can be copied, and a plain future
  // cannot be.
  auto token_ready = give_token.get_future().share();
  RunningJob job(service.url(), [&token_asked, token_ready]() -> account::ApiResult<std::string> {
    // A promise can be set once and a second call would throw, so this callback counts on being
    // asked for a token a single time.
    token_asked.set_value();
    token_ready.wait();
    return std::string("tok-late");
  });
  token_asked.get_future().wait();
  // Five chunks and the end of the recording arrive while the job has no token and so no
  // connection; they have to wait in the channel.
  for (int i = 0; i < 5; ++i) job.send(640, 0.1f * static_cast<float>(i));
  job.chunks.reset();
  give_token.set_value();
  ASSERT_TRUE(service.wait_for_text("start"));
  // Just the start message has arrived: the service has not yet said it is ready, and until then
  // the job holds its audio back.
  EXPECT_EQ(service.frames().size(), 1u);
  service.signal();
  EXPECT_EQ(expect_transcript(job.result()).text, "late");
  size_t binaries = 0;
  for (const auto& f : service.frames()) binaries += f.kind == ReceivedFrame::Kind::Binary;
  EXPECT_EQ(binaries, 5u);
}

// The slot carries failures that concern the user while still speaking: in_use and too_long appear
// there at once, busy and server come with the result alone.
TEST_F(CloudJobTest, FailuresWhileStreamingAndWhatReachesTheSlot) {
  struct Case {
    const char* name;
    std::vector<tools::ScriptStep> after_audio;
    CloudFailure failure;
    bool in_slot;
  };
  const std::vector<Case> cases = {
      {"in_use", {step::send(error_msg("in_use", "elsewhere")), step::close(1008, "in_use")},
       CloudFailure::server("in_use", "elsewhere"), true},
      {"too_long", {step::send(error_msg("too_long", "Too long")), step::close(1008, "too_long")},
       CloudFailure::server("too_long", "Too long"), true},
      {"busy", {step::send(error_msg("busy", "Busy")), step::close(1013, "busy")}, CloudFailure::server("busy", "Busy"),
       false},
      {"server", {step::send(error_msg("server", "Oops")), step::close(1011, "server")},
       CloudFailure::server("server", "Oops"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Waiting for one binary frame puts the error in the middle of the streaming, not before the
    // first audio.
    Script script{step::wait_for("start"), step::send(kReady), step::wait_binaries(1)};
    script.insert(script.end(), c.after_audio.begin(), c.after_audio.end());
    FakeCloudService service(script);
    RunningJob job(service.url(), token);
    // The user keeps speaking until the job has ended on its own.
    std::optional<CloudOutcome> result;
    // The sender is never reset here, so the job has to end because of the service's error. Each
    // round waits up to 5 ms, which bounds the loop at about 10 s.
    for (int i = 0; i < 2000 && !result; ++i) {
      job.send(160);
      Received<CloudOutcome> got = job.handle.result.recv_timeout(5ms);
      if (got.ok()) result = std::move(*got.value);
    }
    CloudFailure f = expect_failure(result);
    EXPECT_EQ(f, c.failure);
    EXPECT_EQ(job.early(), c.in_slot ? std::optional(c.failure) : std::nullopt);
    // The job stopped reading: the recorder's chunks go nowhere now.
    EXPECT_TRUE(testing::eventually([&] { return !job.chunks.connected(); }));
  }
}

TEST_F(CloudJobTest, AConnectionLostWhileStreamingIsTheResultAfterTheRelease) {
  FakeCloudService service({step::wait_for("start"), step::send(kReady), step::wait_binaries(1), step::drop()});
  RunningJob job(service.url(), token);
  job.send();
  // The loss is certain before more audio is sent, so the next chunk meets a connection that is
  // already gone.
  ASSERT_TRUE(service.wait_ended());
  job.send();
  job.chunks.reset();
  // Whether the job learns of the loss reading (the connection closed or
  // reset) or writing the next audio (the write error, or the read's error
  // when a read under way saw the end first) is the sockets' race; either way
  // it is a network failure, given after the release.
  const std::set<std::string> lost = {"connection closed before the final text", "Broken pipe",
                                      "Connection reset by peer", "End of file"};
  CloudFailure f = expect_failure(job.result());
  EXPECT_EQ(f.kind, CloudFailure::Kind::Network);
  EXPECT_TRUE(lost.contains(f.text)) << f.text;
  EXPECT_FALSE(job.early());
}

TEST_F(CloudJobTest, TokenAndConnectionFailuresNeverReachTheSlot) {
  struct Case {
    const char* name;
    account::ApiError error;
    CloudFailure failure;
  };
  // A refused token becomes an auth failure whatever its own code was: the 500 turns into auth but
  // keeps its message. An empty message is replaced by code and status, giving "auth (401)". A
  // network error stays one, so it is not taken for a sign-in problem.
  const std::vector<Case> cases = {
      {"not signed in", {"auth", "", 401}, CloudFailure::server("auth", "auth (401)")},
      {"refresh failed", {"server", "Maintenance", 500}, CloudFailure::server("auth", "Maintenance")},
      {"no network", {"network", "Could not resolve host", 0}, CloudFailure::network("Could not resolve host")},
  };
  FakeCloudService service({step::wait_for("start"), step::send(kReady)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunningJob job(service.url(), [&c]() -> account::ApiResult<std::string> { return c.error; });
    job.send();
    job.chunks.reset();
    EXPECT_EQ(expect_failure(job.result()), c.failure);
    EXPECT_FALSE(job.early());
  }
  // The token is fetched before connecting, so none of the three failures gets as far as the
  // service.
  EXPECT_EQ(service.connections(), 0u);

  // Nothing listens on the port any more.
  std::string url;
  {
    // The service lives just long enough to be given a port; once it is destroyed, connecting to
    // that port fails.
    FakeCloudService gone({});
    url = fmt::format("ws://127.0.0.1:{}/v1/stream", gone.port());
  }
  RunningJob job(url, token);
  job.send();
  job.chunks.reset();
  CloudFailure f = expect_failure(job.result());
  EXPECT_EQ(f.kind, CloudFailure::Kind::Network) << failure_text(f);
  EXPECT_FALSE(job.early());
}

TEST_F(CloudJobTest, ACancelledDictationIsCancelledAtTheServiceAfterItsAudio) {
  FakeCloudService service({step::wait_for("start"), step::send(kReady)});
  RunningJob job(service.url(), token);
  job.send();
  // The cancel comes once the audio is at the service (before that the job
  // may end without telling the service anything).
  ASSERT_TRUE(testing::eventually([&] {
    for (const tools::ReceivedFrame& f : service.frames())
      if (f.kind == tools::ReceivedFrame::Kind::Binary) return true;
    return false;
  }));
  // The flag is set before the input closes. In the other order the job could take the closed
  // channel for a normal end and ask for the final text.
  job.handle.cancel->store(true);
  job.chunks.reset();
  // The dictation thread let go of the handle but keeps the receiver here.
  EXPECT_EQ(expect_failure(job.result()), CloudFailure::network("cancelled"));
  // Cancelling has no failure kind of its own; it is reported as a network failure and shares that
  // key.
  EXPECT_EQ(error_key(CloudFailure::network("cancelled")), "cloud:network");
  ASSERT_TRUE(service.wait_ended());
  // The session has ended by now, so the list is complete: the cancel is the last text and no end
  // message follows it.
  EXPECT_EQ(service.texts().back(), R"({"type":"cancel"})");
}

TEST_F(CloudJobTest, FinishFailuresAndATrailingError) {
  struct Case {
    const char* name;
    std::vector<tools::ScriptStep> answer;
    // Each case fills exactly one of these two, and the branch below relies on it when it
    // dereferences the failure.
    std::optional<CloudTranscript> transcript;
    std::optional<CloudFailure> failure;
  };
  // Once a final text has arrived, a later error must not cost the user the words: it travels
  // inside the transcript. Without a final text, the error or the bare close is the result.
  const std::vector<Case> cases = {
      {"final then error",
       {step::send(final_msg("kept", 1)), step::send(error_msg("too_long", "Too long")), step::close(1008, "too_long")},
       CloudTranscript{"kept", CloudFailure::server("too_long", "Too long"), 1}, std::nullopt},
      {"error instead of a final", {step::send(error_msg("auth", "bad token")), step::close(1008, "auth")},
       std::nullopt, CloudFailure::server("auth", "bad token")},
      {"closed without a final", {step::close(std::nullopt)}, std::nullopt,
       CloudFailure::network("connection closed before the final text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{step::wait_for("start"), step::send(kReady), step::wait_for("end")};
    script.insert(script.end(), c.answer.begin(), c.answer.end());
    FakeCloudService service(script);
    RunningJob job(service.url(), token);
    job.send();
    job.chunks.reset();
    std::optional<CloudOutcome> r = job.result();
    if (c.transcript) {
      CloudTranscript t = expect_transcript(r);
      EXPECT_EQ(t.text, c.transcript->text);
      EXPECT_EQ(t.error, c.transcript->error);
    } else {
      EXPECT_EQ(expect_failure(r), *c.failure);
    }
    // The errors came after the recording had ended, when the result itself carries them, so the
    // slot stays empty, even for too_long.
    EXPECT_FALSE(job.early());
  }
}

TEST_F(CloudJobTest, AResultNobodyWaitsForAnyMoreIsDropped) {
  FakeCloudService service({step::wait_for("start"), step::send(kReady), step::wait_for("end"), step::wait_signal(),
                            step::send(final_msg("too late", 1)), step::close(1000)});
  RunningJob job(service.url(), token);
  job.send();
  job.chunks.reset();
  ASSERT_TRUE(service.wait_for_text("end"));
  // Let go before the signal, so the final text is certain to arrive when nobody can receive it.
  // The job must still finish; the fixture's destructor checks that its thread goes away.
  job.handle.let_go();  // the dictation thread gave up waiting
  service.signal();
  ASSERT_TRUE(service.wait_ended());
}

}  // namespace
}  // namespace ravlen::cloud
