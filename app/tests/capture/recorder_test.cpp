/*
 * Drives the recorder with a fake microphone and a fake clock, so results can be compared sample
 * by sample and timeouts need no real waiting. A typical test starts a recording, fetches the fake
 * stream by its index, plays samples, steps the clock where a pump is wanted, then stops and
 * compares the samples, the consumer's blocks, the WAV file and the microphone status. A second
 * fixture holds the receiving end of the command queue itself and leaves requests unanswered, to
 * pin down how the handle copes with a silent or missing thread.
 */
#include "capture/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <thread>

#include "fake_audio_in.h"
#include "ravlen/files.h"
#include "ravlen/platform/service.h"
#include "capture/recorder_test_util.h"
#include "test_support.h"

namespace ravlen::recorder {
namespace {

using platform::SampleFormat;
using testing::FakeAudioIn;

// Everything a consumer received until its stream ended.
std::vector<float> drain(Receiver<Block>& rx) {
  // recv blocks until a block arrives or the sender is gone, so call this only once the recording
  // has ended or been replaced; otherwise it hangs.
  std::vector<float> all;
  while (auto b = rx.recv()) {
    EXPECT_FALSE(b->empty()) << "an empty block was sent";
    all.insert(all.end(), b->begin(), b->end());
  }
  return all;
}

// Skips the header and joins little-endian byte pairs: 0x34 0x12 becomes 0x1234. The casts to
// uint8_t stop a low byte of 0x80 or more from being sign-extended over the high byte. An odd last
// byte is ignored.
std::vector<int16_t> wav_samples(const std::filesystem::path& p) {
  std::string bytes = files::read_file(p, 1 << 24).value();
  std::vector<int16_t> out;
  for (size_t i = history::kWavHeaderSize; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return out;
}

class RecorderTest : public ::testing::Test {
 protected:
  // The log outlives a single test, so it is emptied first; otherwise count_log would also count
  // lines from earlier tests.
  RecorderTest() { applog::clear_for_tests(); }
  // The recorders of the test are dropped by now; their threads must end
  // while our clock, audio input and directory are still in place.
  void TearDown() override {
    EXPECT_TRUE(testing::recorder_threads_ended()) << "a recorder or microphone thread outlived its test";
  }

  // Interleaved stereo 16-bit frames of a tone, and what the microphone makes of them.
  std::vector<int16_t> tone(size_t frames, double amp, size_t offset = 0) {
    // The right channel is half the left, so a recorder that took one channel instead of averaging
    // would be caught. With amp 0.5 the peaks are about 0.5 and 0.25, and mono_ peaks near 0.375.
    // The offset keeps the sine's phase continuous from one callback to the next.
    std::vector<int16_t> out;
    for (size_t i = offset; i < offset + frames; ++i) {
      auto v = static_cast<int16_t>(amp * 32'767 * std::sin(i * 2 * 3.14159265 * 440 / 48'000));
      out.push_back(v);
      out.push_back(static_cast<int16_t>(v / 2));
      mono_.push_back((v / 32'768.f + static_cast<int16_t>(v / 2) / 32'768.f) / 2);
    }
    return out;
  }

  history::WavSink sink(const std::string& name) { return history::WavSink::create(dir_ / name).value(); }

  // Plays `seconds` of tone in 10 ms callbacks, letting the clock run so that pumps happen.
  void play(testing::FakeInputStream& s, double seconds, double amp) {
    // 480 frames are 10 ms at 48 kHz, so the stream must be configured for 48 kHz stereo 16-bit.
    // One second makes 100 callbacks, 48,000 frames and ten clock steps of 100 ms.
    for (int i = 0; i < seconds * 100; ++i) {
      s.play(tone(480, amp, played_));
      played_ += 480;
      if (i % 10 == 9) clock_.advance(std::chrono::milliseconds(100));
    }
  }

  FakeClock clock_;
  // Declared after the clock it installs, as service_ is after audio_, so both registrations are
  // undone before the objects they point to are destroyed.
  ScopedClock scoped_clock_{clock_};
  FakeAudioIn audio_;
  platform::ScopedService<platform::AudioIn> service_{audio_};
  testing::TempDir dir_;
  // Grows with each call of tone and is never cleared, so it matches the recording only if all
  // generated audio goes to one stream.
  std::vector<float> mono_;
  size_t played_ = 0;
};

TEST_F(RecorderTest, ARecordingReachesEveryPlaceInOrder) {
  audio_.config = platform::InputConfig{48'000, 2, SampleFormat::I16};
  Recorder rec = Recorder::spawn();
  auto [tx, rx] = channel<Block>();
  ASSERT_TRUE(rec.start(std::move(tx), sink("1.wav"), Duration::zero()).ok());
  auto stream = audio_.wait_stream(0);
  play(*stream, 1.0, 0.5);
  Recording r = rec.stop();

  // Converting in one go gives the reference: 48,000 mono frames at a ratio of three to one make
  // 16,000 samples. Exact equality means no sample is lost or filtered differently at a pump
  // boundary.
  std::vector<float> want = audio::resample(mono_, 48'000, 16'000);
  ASSERT_EQ(r.samples.size(), 16'000u);
  EXPECT_EQ(r.samples, want) << "the pumps and the flush must give what a whole-buffer conversion gives";
  EXPECT_EQ(r.mic, MicStatus::ok());
  float peak = 0;
  for (float v : want) peak = std::max(peak, std::abs(v));
  EXPECT_EQ(r.peak, peak);
  EXPECT_EQ(drain(rx), r.samples);
  ASSERT_TRUE(r.wav.has_value());
  EXPECT_EQ(r.wav->samples_written(), 16'000u);
  auto pcm = wav_samples(dir_ / "1.wav");
  ASSERT_EQ(pcm.size(), 16'000u);
  for (size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], history::to_pcm16(r.samples[i])) << i;
  EXPECT_TRUE(stream->wait_closed()) << "the microphone closes after the stop";
  EXPECT_TRUE(rec.speech_state().speech);
  EXPECT_EQ(rec.speech_state().samples_seen, 16'000u);
  EXPECT_FALSE(rec.mic().active.load());
}

TEST_F(RecorderTest, TheMutedPrefixIsZeroEverywhereAndOutsideThePeak) {
  // Expected counts are the mute time at 16 samples per millisecond: 250 ms gives 4,000 and 1,337
  // ms gives 21,392. The 5 s case gives 80,000, more than the whole recording.
  struct Case {
    Duration mute;
    uint64_t muted;
  };
  for (Case c : {Case{Duration::zero(), 0}, {std::chrono::milliseconds(250), 4'000},
                 {std::chrono::milliseconds(1'337), 21'392}, {std::chrono::seconds(5), 80'000}}) {
    // A new audio input per case shadows the fixture's, so stream index 0 is this case's own
    // stream.
    FakeAudioIn audio;
    audio.config = platform::InputConfig{16'000, 1, SampleFormat::F32};
    platform::ScopedService<platform::AudioIn> service(audio);
    Recorder rec = Recorder::spawn();
    auto [tx, rx] = channel<Block>();
    ASSERT_TRUE(rec.start(std::move(tx), sink("m.wav"), c.mute).ok());
    auto stream = audio.wait_stream(0);
    // Loud at first, quieter later: the peak must come from after the prefix.
    std::vector<float> loud(8'000, 0.9f), quiet(24'000, 0.2f);
    stream->play(loud);
    // Lets a pump run between the two parts, so a long prefix can span more than one pump.
    clock_.advance(std::chrono::milliseconds(100));
    stream->play(quiet);
    Recording r = rec.stop();
    ASSERT_EQ(r.samples.size(), 32'000u);
    // A prefix longer than the recording mutes all 32,000 samples and does not lengthen it.
    const size_t muted = std::min<size_t>(c.muted, 32'000);
    for (size_t i = 0; i < 32'000; ++i) {
      ASSERT_EQ(r.samples[i], i < muted ? 0.f : (i < 8'000 ? 0.9f : 0.2f)) << i;
    }
    // With 4,000 muted, loud samples remain and the peak is 0.9. With 21,392 only the quiet part
    // is left, giving 0.2, and with everything muted the peak is 0.
    EXPECT_EQ(r.peak, muted >= 32'000 ? 0.f : (muted >= 8'000 ? 0.2f : 0.9f));
    EXPECT_EQ(drain(rx), r.samples);
    auto pcm = wav_samples(dir_ / "m.wav");
    ASSERT_EQ(pcm.size(), 32'000u);
    for (size_t i = 0; i < muted; ++i) ASSERT_EQ(pcm[i], 0) << i;
  }
  EXPECT_EQ(muted_samples(std::chrono::milliseconds(250)), 4'000u);
  // A negative duration must become zero; converted straight to an unsigned count it would turn
  // into a huge prefix.
  EXPECT_EQ(muted_samples(-std::chrono::seconds(1)), 0u);
}

TEST_F(RecorderTest, AFailedStartEndsTheConsumerAndClosesTheFile) {
  audio_.no_device = true;
  Recorder rec = Recorder::spawn();
  auto [tx, rx] = channel<Block>();
  Status st = rec.start(std::move(tx), sink("f.wav"), Duration::zero());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "no microphone found");
  // This returns only because the failed start dropped the sender it was given; a sender kept
  // alive would leave the consumer waiting.
  EXPECT_FALSE(rx.recv().has_value()) << "the consumer's stream ends at once";
  EXPECT_FALSE(testing::file_is_open(dir_ / "f.wav"));
  Recording r = rec.stop();
  EXPECT_TRUE(r.samples.empty());
  EXPECT_FALSE(r.wav.has_value());
  EXPECT_EQ(r.mic, MicStatus::ok());
}

TEST_F(RecorderTest, StopAndCancelWithNothingRunning) {
  Recorder rec = Recorder::spawn();
  // Set by hand so that the effect of cancel is visible: it clears the flag even when no recording
  // exists. The command runs on the recorder's thread, hence the wait.
  rec.mic().active.store(true);
  rec.cancel();
  ASSERT_TRUE(testing::eventually([&] { return !rec.mic().active.load(); }));
  Recording r = rec.stop();
  EXPECT_TRUE(r.samples.empty());
  EXPECT_EQ(r.peak, 0.f);
  EXPECT_EQ(r.mic, MicStatus::ok());
}

TEST_F(RecorderTest, ASecondStartReplacesTheFirstRecording) {
  audio_.config = platform::InputConfig{16'000, 1, SampleFormat::F32};
  Recorder rec = Recorder::spawn();
  auto [tx1, rx1] = channel<Block>();
  ASSERT_TRUE(rec.start(std::move(tx1), sink("a.wav"), Duration::zero()).ok());
  auto first = audio_.wait_stream(0);
  first->play(std::vector<float>(3'200, 0.5f));
  // Waits until the first recording has been detected as speech, so there is old state for the
  // second start to clear.
  ASSERT_TRUE(testing::advance_until(clock_, std::chrono::milliseconds(100), [&] { return rec.speech_state().speech; }));

  auto [tx2, rx2] = channel<Block>();
  ASSERT_TRUE(rec.start(std::move(tx2), sink("b.wav"), Duration::zero()).ok());
  EXPECT_TRUE(first->wait_closed());
  EXPECT_FALSE(testing::file_is_open(dir_ / "a.wav"));
  drain(rx1);  // ends: the first consumer's stream is over
  // Read before the second stream plays anything, so nonzero values could only be left over from
  // the first recording.
  vad::SpeechState fresh = rec.speech_state();
  EXPECT_FALSE(fresh.speech);
  EXPECT_EQ(fresh.samples_seen, 0u);

  audio_.wait_stream(1)->play(std::vector<float>(1'600, 0.1f));
  Recording r = rec.stop();
  // Only the 1,600 samples of the second stream may appear; none of the 3,200 from the first carry
  // over.
  EXPECT_EQ(r.samples, std::vector<float>(1'600, 0.1f));
  EXPECT_EQ(r.wav->path(), dir_ / "b.wav");
}

TEST_F(RecorderTest, CancelDeliversNothingAndClosesEverything) {
  Recorder rec = Recorder::spawn();
  auto [tx, rx] = channel<Block>();
  ASSERT_TRUE(rec.start(std::move(tx), sink("c.wav"), Duration::zero()).ok());
  auto stream = audio_.wait_stream(0);
  stream->play(std::vector<int16_t>(800, 1'000));
  rec.cancel();
  EXPECT_TRUE(stream->wait_closed());
  // The content does not matter here, as blocks may have been sent before the cancel. What counts
  // is that the stream ends and drain returns.
  drain(rx);
  EXPECT_TRUE(testing::eventually([&] { return !testing::file_is_open(dir_ / "c.wav"); }));
  EXPECT_FALSE(rec.mic().active.load());
  EXPECT_TRUE(rec.stop().samples.empty());
}

TEST_F(RecorderTest, AConsumerThatLeftDoesNotStopTheRecording) {
  audio_.config = platform::InputConfig{16'000, 1, SampleFormat::F32};
  Recorder rec = Recorder::spawn();
  auto [tx, rx] = channel<Block>();
  ASSERT_TRUE(rec.start(std::move(tx), std::nullopt, Duration::zero()).ok());
  auto stream = audio_.wait_stream(0);
  stream->play(std::vector<float>(1'000, 0.3f));
  clock_.advance(std::chrono::milliseconds(100));
  // The consumer leaves between two halves of the audio. Sending to it then fails, yet both halves
  // of 1,000 samples must be in the result.
  rx.close();
  stream->play(std::vector<float>(1'000, 0.3f));
  Recording r = rec.stop();
  EXPECT_EQ(r.samples.size(), 2'000u);
  EXPECT_FALSE(r.wav.has_value());
}

TEST_F(RecorderTest, TheStopCarriesTheMicrophoneStatus) {
  Recorder rec = Recorder::spawn();
  ASSERT_TRUE(rec.start(std::nullopt, std::nullopt, Duration::zero()).ok());
  // Nothing is played, so 4.1 s of fake time pass without audio and the stop reports a stall.
  clock_.advance(std::chrono::milliseconds(4'100));
  EXPECT_EQ(rec.stop().mic, MicStatus::stalled());

  ASSERT_TRUE(rec.start(std::nullopt, std::nullopt, Duration::zero()).ok());
  // Index 1, because the second start opened a second stream on the same input.
  audio_.wait_stream(1)->fail(platform::StreamErrorKind::DeviceNotAvailable);
  EXPECT_EQ(check_mic(rec.mic()).kind, MicStatus::Kind::Error);
  Recording r = rec.stop();
  EXPECT_EQ(to_string(r.mic),
            "Error(\"The requested audio device is not available. It may have been disconnected.\")");
}

TEST_F(RecorderTest, AStartWhoseReplyCannotBeDeliveredIsDropped) {
  // The recorder thread over a queue of our own, so that the caller's side can give up.
  auto [tx, rx] = channel<RecorderCommand>();
  auto mic = std::make_shared<MicShared>();
  auto speech = std::make_shared<SharedSpeech>("speech");
  // The lambda owns the receiving end and must be mutable to move it on. The microphone and speech
  // state are shared, so the test can still read them.
  std::thread t([rx = std::move(rx), mic, speech]() mutable { recorder_thread_main(std::move(rx), mic, speech); });
  auto [cons_tx, cons_rx] = channel<Block>();
  {
    auto [reply_tx, reply_rx] = oneshot<Status>();
    // Closed before the request is sent, so delivery of the reply is certain to fail and does not
    // depend on timing.
    reply_rx.close();
    tx.send(StartRequest{std::move(cons_tx), sink("gone.wav"), Duration::zero(), std::move(reply_tx)});
  }
  auto stream = audio_.wait_stream(0);
  EXPECT_TRUE(stream->wait_closed()) << "the microphone must not stay open for a recording nobody knows of";
  drain(cons_rx);
  EXPECT_TRUE(testing::eventually([&] { return !testing::file_is_open(dir_ / "gone.wav"); }));
  EXPECT_FALSE(mic->active.load());
  // Dropping the only sender ends the thread's command loop; without it the join would never
  // return.
  tx.reset();
  t.join();
}

// The handle against a recorder thread played by the test.
class RecorderHandleTest : public RecorderTest {
 protected:
  // Builds the handle directly from a queue instead of calling spawn, so no recorder thread exists
  // and commands stay in rx_ until a test takes them.
  RecorderHandleTest() {
    auto [tx, rx] = channel<RecorderCommand>();
    rx_ = std::move(rx);
    rec_.emplace(std::move(tx), std::make_shared<MicShared>(), std::make_shared<SharedSpeech>("speech"));
  }
  // Blocks until a command arrives. It dereferences the result unchecked, so the handle must still
  // be alive and about to send.
  RecorderCommand next() { return std::move(*rx_.recv()); }
  Receiver<RecorderCommand> rx_;
  std::optional<Recorder> rec_;
};

TEST_F(RecorderHandleTest, StartWithTheThreadGoneOrSilent) {
  {
    // start blocks for its reply, so it runs on another thread while the test plays the recorder.
    auto st = std::async(std::launch::async, [&] { return rec_->start(std::nullopt, std::nullopt, Duration::zero()); });
    RecorderCommand cmd = next();
    ASSERT_TRUE(std::holds_alternative<StartRequest>(cmd));
    // Overwriting the request destroys its reply sender, which wakes start at once without any
    // clock step.
    std::get<StartRequest>(cmd) = StartRequest{};  // the reply is dropped unanswered
    Status s = st.get();
    EXPECT_EQ(s.error().text(), "the microphone did not open");
    EXPECT_TRUE(std::holds_alternative<CancelRequest>(next())) << "a late opening is cancelled";
  }
  {
    auto st = std::async(std::launch::async, [&] { return rec_->start(std::nullopt, std::nullopt, Duration::zero()); });
    RecorderCommand cmd = next();  // held unanswered
    // cmd keeps the reply sender alive, so only the timeout can end the wait. The fake clock moves
    // in half-second steps until start gives up.
    ASSERT_TRUE(testing::advance_until(clock_, std::chrono::milliseconds(500), [&] {
      return st.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(st.get().error().text(), "the microphone did not open");
    EXPECT_TRUE(std::holds_alternative<CancelRequest>(next()));
  }
  // With the receiver closed the send itself fails. start then names a different cause, and stop
  // returns an empty recording with a healthy status instead of a stalled one.
  rx_.close();
  Status gone = rec_->start(std::nullopt, std::nullopt, Duration::zero());
  EXPECT_EQ(gone.error().text(), "recorder thread gone");
  Recording r = rec_->stop();
  EXPECT_EQ(r.mic, MicStatus::ok());
  rec_->cancel();  // ignored
}

TEST_F(RecorderHandleTest, AStopWithoutAnswerGivesAStalledEmptyRecording) {
  auto stopped = std::async(std::launch::async, [&] { return rec_->stop(); });
  RecorderCommand cmd = next();  // held unanswered
  ASSERT_TRUE(std::holds_alternative<StopRequest>(cmd));
  ASSERT_TRUE(testing::advance_until(clock_, std::chrono::milliseconds(500), [&] {
    return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  Recording r = stopped.get();
  EXPECT_TRUE(r.samples.empty());
  EXPECT_EQ(r.mic, MicStatus::stalled());
  // The log must hold this line exactly once; its text is compared without the time stamp.
  EXPECT_EQ(testing::count_log("ravlen: recorder did not answer the stop in 3s"), 1u);
}

}  // namespace
}  // namespace ravlen::recorder
