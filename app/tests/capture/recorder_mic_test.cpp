/*
 * Runs the microphone side of the recorder against a fake audio input and a fake clock, from
 * single sample callbacks up to whole openings. start_mic_thread opens a stream on a thread of its
 * own and hands back the rate, the capture buffer and a stop handle whose release closes the
 * stream. Stream callbacks fill that buffer with mono floats and report through a MicShared that
 * outlives the single opening. check_mic reads the same MicShared to tell a healthy stream from a
 * stalled or failed one, and the generation counted there keeps late callbacks of an earlier
 * stream out.
 */
#include <gtest/gtest.h>

#include <future>

#include "fake_audio_in.h"
#include "ravlen/platform/service.h"
#include "capture/recorder_mic.h"
#include "capture/recorder_test_util.h"

namespace ravlen::recorder {
namespace {

using platform::SampleFormat;
using platform::StreamErrorKind;
using testing::FakeAudioIn;

std::vector<float> captured(const DataCallbackState& st) { return st.capture->samples; }

TEST(MicCallbacks, EveryFormatIsMixedToMonoFloats) {
  auto shared = std::make_shared<MicShared>();
  auto state = [&](uint16_t channels) {
    return DataCallbackState{shared, std::make_shared<CaptureBuffer>(), 0, channels};
  };
  {
    auto st = state(2);
    // 16384 / 32768 is 0.5, and averaged with 0 it gives 0.25. The last frame has one sample
    // instead of two and is divided by one, so 100 is not halved.
    on_input_i16(st, std::vector<int16_t>{16'384, 0, -32'768, -32'768, 100});  // short last frame
    EXPECT_EQ(captured(st), (std::vector<float>{0.25f, -1.f, 100 / 32'768.f}));
  }
  {
    auto st = state(1);
    // The smallest value is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign applies.
    on_input_i32(st, std::vector<int32_t>{1 << 30, -2'147'483'647 - 1});
    EXPECT_EQ(captured(st), (std::vector<float>{0.5f, -1.f}));
  }
  {
    auto st = state(2);
    // Unsigned bytes are centred on 128: 255 and 1 are 127/128 and -127/128 and cancel out, while
    // 128 and 192 are 0 and 0.5 and average to 0.25.
    on_input_u8(st, std::vector<uint8_t>{255, 1, 128, 192});
    EXPECT_EQ(captured(st), (std::vector<float>{0.0f, 0.25f}));
  }
  {
    auto st = state(1);
    // The centre is 32768 here, so 0 maps to -1 and 49152 to 16384 / 32768, which is 0.5.
    on_input_u16(st, std::vector<uint16_t>{0, 32'768, 49'152});
    EXPECT_EQ(captured(st), (std::vector<float>{-1.f, 0.f, 0.5f}));
  }
  {
    auto st = state(3);
    on_input_f32(st, std::vector<float>{0.3f, 0.6f, 0.9f});
    // The floats are compared exactly, so the expected value is summed and divided in float as
    // well.
    EXPECT_EQ(captured(st), (std::vector<float>{(0.3f + 0.6f + 0.9f) / 3}));
  }
  {
    auto st = state(0);  // a device reporting no channels counts as mono
    on_input_f64(st, std::vector<double>{0.1, -0.7});
    EXPECT_EQ(captured(st), (std::vector<float>{0.1f, -0.7f}));
  }
}

TEST(MicCallbacks, StereoAt48kAppendsOneValuePerFrame) {
  auto shared = std::make_shared<MicShared>();
  DataCallbackState st{shared, std::make_shared<CaptureBuffer>(), 0, 2};
  // 960 interleaved samples are 480 stereo frames, or 10 ms at 48 kHz.
  std::vector<int16_t> frames(960);
  for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i % 2 ? -1'000 : 3'000);
  on_input_i16(st, frames);
  ASSERT_EQ(st.capture->samples.size(), 480u);
  for (float v : st.capture->samples) ASSERT_EQ(v, (3'000 / 32'768.f + -1'000 / 32'768.f) / 2);
}

class MicTest : public ::testing::Test {
 protected:
  // The tests count log lines exactly, so lines left by an earlier test would spoil the counts.
  MicTest() { applog::clear_for_tests(); }
  // The test's handles are gone by now; their threads must end while our
  // clock and audio input are still in place.
  void TearDown() override {
    EXPECT_TRUE(testing::recorder_threads_ended()) << "a microphone thread outlived its test";
  }
  // The order of these members matters: they are destroyed in reverse, so scoped_clock_ goes
  // before the clock it was given and service_ before the audio input.
  FakeClock clock_;
  ScopedClock scoped_clock_{clock_};
  FakeAudioIn audio_;
  platform::ScopedService<platform::AudioIn> service_{audio_};
  std::shared_ptr<MicShared> shared_ = std::make_shared<MicShared>();
};

TEST_F(MicTest, OpeningErrorsKeepTheirCauses) {
  struct Case {
    const char* name;
    std::function<void(FakeAudioIn&)> setup;
    std::string text;
    bool permission_denied = false;
  };
  platform::StreamError denied{StreamErrorKind::PermissionDenied, "Access denied"};
  // The cases follow the opening step by step: device, configuration, sample format, building,
  // starting. The permission kind must survive even where a step puts its own words in front of
  // the cause.
  std::vector<Case> cases = {
      {"audio system refuses access", [&](FakeAudioIn& a) { a.device_error = denied.to_error(); },
       "no microphone found: Access denied", true},
      {"no device", [](FakeAudioIn& a) { a.no_device = true; }, "no microphone found"},
      {"no input configuration", [](FakeAudioIn& a) { a.config = Error("Device does not support input"); },
       "microphone has no usable format: Device does not support input"},
      {"rate 0", [](FakeAudioIn& a) { a.config = platform::InputConfig{0, 1, SampleFormat::I16}; },
       "microphone has no usable format: the device reports a rate of 0 Hz"},
      {"24-bit samples", [](FakeAudioIn& a) { a.config = platform::InputConfig{48'000, 2, SampleFormat::I24}; },
       "unsupported microphone sample format I24"},
      {"build refused", [&](FakeAudioIn& a) { a.build_error = denied.to_error(); }, "Access denied", true},
      {"start fails", [](FakeAudioIn& a) { a.start_error = Error("Connection terminated", "audio:backend"); },
       "start microphone: Connection terminated"},
  };
  for (const Case& c : cases) {
    // A new input for each case, so a fault set by one case cannot leak into the next and streams
    // are counted from zero.
    FakeAudioIn audio;
    platform::ScopedService<platform::AudioIn> service(audio);
    c.setup(audio);
    auto r = start_mic_thread(shared_);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    EXPECT_EQ(r.error().has_kind(platform::kAudioPermissionDenied), c.permission_denied) << c.name;
    EXPECT_FALSE(shared_->active.load()) << c.name;
    // Where the failure comes after a stream was built, as when starting fails, that stream must
    // still be closed.
    if (audio.streams_built() > 0) {
      EXPECT_TRUE(audio.wait_stream(0)->wait_closed()) << c.name;
    }
  }
  // Failed openings count as well: the seven cases share one MicShared and leave its generation at
  // 7.
  EXPECT_EQ(shared_->generation.load(), cases.size());
}

TEST_F(MicTest, AnOpenStreamRunsUntilTheStopSenderIsDropped) {
  audio_.config = platform::InputConfig{44'100, 2, SampleFormat::F32};
  auto mic = start_mic_thread(shared_);
  ASSERT_TRUE(mic.ok()) << mic.error().text();
  EXPECT_EQ(mic->rate, 44'100u);
  EXPECT_TRUE(shared_->active.load());
  // Room for 30 s of mono sound is reserved up front: 44100 * 30 is 1323000 floats, whatever the
  // channel count.
  EXPECT_EQ(mic->capture->samples.capacity(), 44'100u * 30);
  auto stream = audio_.wait_stream(0);
  EXPECT_TRUE(stream->started());
  EXPECT_EQ(stream->config.channels, 2);
  stream->play(std::vector<float>{0.5f, 0.25f});
  EXPECT_EQ(mic->capture->samples, std::vector<float>{0.375f});
  EXPECT_FALSE(stream->closed());
  // Dropping the sender is the whole stop signal; until then the stream stays open, as checked
  // just above.
  mic->stop.reset();
  EXPECT_TRUE(stream->wait_closed());
}

TEST_F(MicTest, AnOpeningThatTakesTooLongIsAbandonedAndClosedLater) {
  audio_.hold_build = true;
  // start_mic_thread blocks until the stream is open or the time is up, so it needs its own thread
  // while this one moves the clock.
  auto opening = std::async(std::launch::async, [&] { return start_mic_thread(shared_); });
  ASSERT_TRUE(audio_.wait_held_builds(1));
  // The 5 s pass on the fake clock in steps of 500 ms; the zero wait only asks whether the opener
  // has returned.
  ASSERT_TRUE(testing::advance_until(clock_, std::chrono::milliseconds(500), [&] {
    return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  auto r = opening.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the microphone did not open in 5 s");
  EXPECT_EQ(testing::count_log("ravlen: microphone did not open in 5s"), 1u);
  EXPECT_FALSE(shared_->active.load());
  // The held build can finish only now, after the opener has returned its error, so nobody is left
  // to take the stream.
  audio_.release_builds();
  auto late = audio_.wait_stream(0);
  ASSERT_NE(late, nullptr);
  EXPECT_TRUE(late->wait_closed()) << "a stream that opened after the opener gave up must be closed at once";
}

TEST_F(MicTest, WatchdogLimitsBeforeAndAfterTheFirstAudio) {
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok()) << "nothing open";
  auto mic = start_mic_thread(shared_);
  ASSERT_TRUE(mic.ok());
  // Both limits are exclusive: 4000 ms without a first sample still pass and 4001 ms do not.
  clock_.advance(std::chrono::milliseconds(4'000));
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok()) << "exactly 4000 ms";
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(check_mic(*shared_), MicStatus::stalled());
  EXPECT_EQ(testing::count_log("ravlen: microphone: no audio for 4001 ms (stream 1)"), 1u);

  // A single sample ends the stall and restarts the count, and from here the shorter limit of 1500
  // ms applies.
  audio_.wait_stream(0)->play(std::vector<int16_t>{1});
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok());
  clock_.advance(std::chrono::milliseconds(1'500));
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok()) << "exactly 1500 ms after audio";
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(check_mic(*shared_), MicStatus::stalled());

  // The stream is still open and still silent for too long; clearing the flag alone turns the
  // answer back to ok.
  shared_->active.store(false);
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok()) << "between recordings nothing else is looked at";
}

TEST_F(MicTest, StreamErrorsOfTheCurrentStreamOnly) {
  auto first = start_mic_thread(shared_);
  ASSERT_TRUE(first.ok());
  auto old_stream = audio_.wait_stream(0);
  first->stop.reset();
  // This opening raises the generation, which makes the first stream's callbacks outdated although
  // they hold the same MicShared.
  auto second = start_mic_thread(shared_);
  ASSERT_TRUE(second.ok());
  auto stream = audio_.wait_stream(1);

  // Late callbacks of the first stream change nothing shared.
  old_stream->fail(StreamErrorKind::DeviceNotAvailable, "old device gone");
  clock_.advance(std::chrono::milliseconds(3'000));
  old_stream->play(std::vector<int16_t>{5});
  // check_mic alone would not notice late audio that was wrongly counted, since a fresh sample
  // also reads as ok; this flag shows it.
  EXPECT_FALSE(shared_->audio_seen.load());
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok());
  // An outdated stream's error is still logged, just not passed on to the watchdog.
  EXPECT_EQ(testing::count_log("microphone error: old device gone"), 1u);

  stream->fail(StreamErrorKind::Xrun);
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok()) << "not fatal";
  EXPECT_EQ(testing::count_log("microphone error: The stream's buffer overran or ran empty."), 1u);

  // Both errors are fatal and the later one replaces the earlier, so "second" is reported while
  // the first is found only in the log.
  stream->fail(StreamErrorKind::HostUnavailable);
  stream->fail(StreamErrorKind::PermissionDenied, "second");
  EXPECT_EQ(check_mic(*shared_), MicStatus::error("second"));
  EXPECT_EQ(check_mic(*shared_), MicStatus::error("second")) << "the error stays until the next opening";
  EXPECT_EQ(testing::count_log("microphone error: The requested audio host is not available. The subsystem or "
                               "daemon may not be installed or running."),
            1u);
  second->stop.reset();
  // A new opening clears the stored error.
  auto third = start_mic_thread(shared_);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(check_mic(*shared_), MicStatus::ok());
}

TEST_F(MicTest, SlowClosingIsLogged) {
  std::chrono::milliseconds close_time{0};
  // The clock moves while the stream is being closed, so the closing seems to take close_time. It
  // is captured by reference, so each round below sets its own.
  audio_.on_close = [&] { clock_.advance(close_time); };
  // Looks for a looser text than the exact line checked at the end, so a closing logged with
  // another duration would be counted too.
  auto closing_lines = [] {
    size_t took = 0;
    for (const auto& l : testing::log_texts()) took += l.find("to close") != std::string::npos;
    return took;
  };
  for (auto t : {std::chrono::milliseconds(1'000), std::chrono::milliseconds(2'340)}) {
    close_time = t;
    auto mic = start_mic_thread(shared_);
    ASSERT_TRUE(mic.ok());
    mic->stop.reset();
    // One closing at a time, so that each measures only its own time.
    ASSERT_TRUE(testing::eventually([] { return testing::threads_named("ravlen-mic") == 0; }));
    if (t == std::chrono::milliseconds(1'000)) {
      EXPECT_EQ(closing_lines(), 0u) << "exactly 1 s is not logged";
    }
  }
  // 2340 ms is written in seconds with one decimal, as 2.3.
  EXPECT_EQ(testing::count_log("ravlen: microphone took 2.3 s to close"), 1u);
  EXPECT_EQ(closing_lines(), 1u);
}

TEST(MicStatusText, VariantNamesAndQuotedErrors) {
  EXPECT_EQ(to_string(MicStatus::ok()), "Ok");
  EXPECT_EQ(to_string(MicStatus::stalled()), "Stalled");
  // Quotes inside the message are escaped, so the text's own closing quote stays unambiguous.
  EXPECT_EQ(to_string(MicStatus::error("gone \"mic\"")), "Error(\"gone \\\"mic\\\"\")");
}

}  // namespace
}  // namespace ravlen::recorder
