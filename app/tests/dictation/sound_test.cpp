// Feedback sounds against a scripted audio output: the built-in clips, the
// cue requests, the clip player and the sound worker's hang guard.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "fake_audio_out.h"
#include "ravlen/applog.h"
#include "ravlen/fatal.h"
#include "ravlen/platform/service.h"
#include "capture/recorder_test_util.h"
#include "dictation/sound.h"
#include "dictation/step_clock.h"

namespace ravlen::sound {
namespace {

using namespace std::chrono_literals;
using platform::OutputConfig;
using platform::SampleFormat;
using testing::count_log;
using testing::eventually;

// The line the worker logs in two cases tested below: a player that outlasts its time limit, and a
// player that ends without giving a result.
constexpr const char* kHung = "ravlen: sound unavailable: sound output hung";

std::vector<float> clip(SoundSet set, SoundCue cue) { return pcm16_to_float(clip_bytes(set, cue)); }

std::shared_ptr<const std::vector<float>> shared(std::vector<float> x) {
  return std::make_shared<const std::vector<float>>(std::move(x));
}

// How many "ravlen: sound unavailable: ..." lines the log holds.
size_t unavailable_lines() {
  size_t n = 0;
  // starts_with gives a bool, which adds 0 or 1. Stopping at the colon counts a failure whatever
  // its reason, where count_log is used below for one given reason.
  for (const auto& line : testing::log_texts()) n += line.starts_with("ravlen: sound unavailable: ");
  return n;
}

// ---- the built-in clips ----

TEST(SoundClips, EveryClipHasItsLengthAndIsAudibleWithoutClicks) {
  // Walks every sound set except Off through its three cues, checking length, loudness and quiet
  // ends, then checks that Off has no clip at all.
  struct Row {
    SoundSet set;
    size_t start, stop, error;
  };
  // Lengths are in samples at 22,050 Hz, in the order start, stop, error: 2426 samples last about
  // 110 ms, 662 about 30 ms.
  const Row rows[] = {
      {SoundSet::SoftClick, 662, 662, 2426}, {SoundSet::Pup, 2426, 2426, 4631},
      {SoundSet::Bell, 6174, 5292, 2646},    {SoundSet::WarmBeep, 3528, 3528, 5292},
      {SoundSet::Pelican, 2867, 2867, 5513}, {SoundSet::UltraMinimal, 552, 552, 2646},
  };
  for (const Row& r : rows) {
    const std::pair<SoundCue, size_t> cues[] = {
        {SoundCue::Start, r.start}, {SoundCue::Stop, r.stop}, {SoundCue::Error, r.error}};
    for (auto [cue, samples] : cues) {
      SCOPED_TRACE(fmt::format("{} {}", sound_set_name(r.set), cue_debug_name(cue)));
      // Clips are stored as 16-bit mono, so 2426 samples take 4852 bytes.
      EXPECT_EQ(clip_bytes(r.set, cue).size(), 2 * samples);
      const std::vector<float> x = clip(r.set, cue);
      ASSERT_EQ(x.size(), samples);
      float peak = 0;
      for (float v : x) peak = std::max(peak, std::abs(v));
      // A peak over 0.2 proves the clip is not near silence, and one under 0.9 keeps it clear of
      // full scale.
      EXPECT_GT(peak, 0.2f);
      EXPECT_LT(peak, 0.9f);
      // Clips fade in and out, so they start and end without a click.
      EXPECT_LT(std::abs(x.front()), 0.01f);
      EXPECT_LT(std::abs(x.back()), 0.01f);
    }
  }
  for (SoundCue cue : {SoundCue::Start, SoundCue::Stop, SoundCue::Error}) {
    // Off is a valid set with no bytes, so callers get an empty clip and not an error.
    EXPECT_TRUE(clip_bytes(SoundSet::Off, cue).empty());
  }
}

TEST(SoundClips, SixteenBitSamplesBecomeFloatsOverFullScale) {
  // Pairs are little-endian and signed: 00 80 is 0x8000, or -32768; ff 7f is 32767; ff ff is -1.
  // The last byte has no partner.
  const uint8_t bytes[] = {0x00, 0x80, 0xff, 0x7f, 0x00, 0x00, 0x01, 0x00, 0xff, 0xff, 0x34};
  const std::vector<float> x = pcm16_to_float(bytes);
  ASSERT_EQ(x.size(), 5u);  // the trailing odd byte is ignored
  EXPECT_EQ(x[0], -1.0f);
  // The divisor is 32768 for both signs, so the lowest sample maps to exactly -1.0 while the
  // highest stays one step short of 1.0.
  EXPECT_EQ(x[1], 32'767.0f / 32'768.0f);
  EXPECT_NEAR(x[1], 0.999969f, 1e-6f);
  EXPECT_EQ(x[2], 0.0f);
  EXPECT_EQ(x[3], 1.0f / 32'768.0f);
  EXPECT_EQ(x[4], -1.0f / 32'768.0f);
}

// ---- sound::play ----

TEST(SoundPlay, LogsTheCueAndSendsItsClipAt22050) {
  struct Case {
    SoundSet set;
    SoundCue cue;
    const char* log;
    size_t samples;
  };
  const Case cases[] = {
      {SoundSet::Pup, SoundCue::Start, "ravlen: sound Start (Pup)", 2426},
      {SoundSet::Pelican, SoundCue::Error, "ravlen: sound Error (Pelican)", 5513},
      {SoundSet::UltraMinimal, SoundCue::Stop, "ravlen: sound Stop (UltraMinimal)", 552},
      {SoundSet::SoftClick, SoundCue::Start, "ravlen: sound Start (SoftClick)", 662},
      {SoundSet::WarmBeep, SoundCue::Error, "ravlen: sound Error (WarmBeep)", 5292},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // Cleared for each case, so the count of 1 below can only come from this call.
    applog::clear_for_tests();
    // The test keeps the receiving end itself, with no worker running, so it can inspect exactly
    // what play sends.
    auto [tx, rx] = channel<CueClip>();
    play(tx, c.set, c.cue);
    EXPECT_EQ(count_log(c.log), 1u);
    auto got = rx.try_recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->rate, 22'050u);
    ASSERT_TRUE(got.value->samples);
    EXPECT_EQ(got.value->samples->size(), c.samples);
    // Exact float equality is fine here, because both sides are converted from the same bytes by
    // the same function.
    EXPECT_EQ(*got.value->samples, clip(c.set, c.cue));
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Timeout);  // one request per call
  }
}

TEST(SoundPlay, TheSetOffSendsAndLogsNothing) {
  applog::clear_for_tests();
  auto [tx, rx] = channel<CueClip>();
  for (SoundCue cue : {SoundCue::Start, SoundCue::Stop, SoundCue::Error}) play(tx, SoundSet::Off, cue);
  // The sender is still open, so Timeout means that nothing was queued.
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Timeout);
  EXPECT_TRUE(testing::log_texts().empty());
}

TEST(SoundPlay, AWorkerThatIsGoneStillGetsTheLogLine) {
  applog::clear_for_tests();
  auto [tx, rx] = channel<CueClip>();
  // With the receiver closed, the clip has nowhere to go. play must still return normally, and its
  // log line must not depend on the send succeeding.
  rx.close();
  play(tx, SoundSet::Bell, SoundCue::Start);
  EXPECT_EQ(count_log("ravlen: sound Start (Bell)"), 1u);
}

// ---- conversion for the device ----

TEST(SoundResample, LinearInterpolationToTheDeviceRate) {
  const std::vector<float> ramp = {0.0f, 1.0f};
  // Two samples at double the rate give 2 * 2 / 1 = 4 outputs, read at positions 0, 0.5, 1 and
  // 1.5. The last has no right-hand neighbour, so the final sample is held at 1.0 and not faded
  // towards zero.
  EXPECT_EQ(resample_linear(ramp, 1, 2), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  // Halving the rate reads positions 0 and 2, both 0.0. The samples between are skipped, not
  // averaged.
  EXPECT_EQ(resample_linear(std::vector<float>{0.0f, 1.0f, 0.0f, -1.0f}, 2, 1), (std::vector<float>{0.0f, 0.0f}));
  // Lengths: the rounded-down product, in 64-bit arithmetic.
  EXPECT_EQ(resample_linear(clip(SoundSet::Pup, SoundCue::Start), 22'050, 48'000).size(), 5281u);
  // The product 960,000 * 48,000 is about 46 billion, far more than 32 bits hold, so a narrower
  // type would give a wrong length for a one-minute clip.
  EXPECT_EQ(resample_linear(std::vector<float>(16'000 * 60, 0.1f), 16'000, 48'000).size(), 48'000u * 60);
  // 1 * 22,050 / 48,000 rounds down to 0 outputs, so a very short clip can vanish altogether.
  EXPECT_TRUE(resample_linear(std::vector<float>{0.5f}, 48'000, 22'050).empty());
  EXPECT_TRUE(resample_linear({}, 16'000, 48'000).empty());
  const std::vector<float> same = clip(SoundSet::Bell, SoundCue::Stop);
  EXPECT_EQ(resample_linear(same, 22'050, 22'050), same);
}

// Runs one writer on a one-sample mono clip and a buffer of two slots. The first slot shows the
// converted value, the second what the writer uses for silence in that format.
template <typename T, typename Write>
std::vector<T> write_one(Write write, float v) {
  PlayerState p;
  p.out = {v};
  p.channels = 1;
  std::vector<T> buf(2);
  write(p, std::span<T>(buf));
  return buf;  // the sample, then silence
}

// Checks scaling, clamping and silence for each sample format. Values beyond full scale must stop
// at the limits and not wrap round, which would turn a loud peak into a loud click.
TEST(SoundOutput, EachFormatGetsTheClipValueConverted) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct I16 {
    float v;
    int16_t want;
  };
  // 1.0 scales to 32768, one too many, so it is clamped to 32767. The two 1.5-step values show
  // that the fraction is cut off towards zero: 1 and -1, where rounding down would give -2. NaN
  // becomes silence.
  for (I16 c : {I16{1.0f, 32'767}, I16{-1.0f, -32'768}, I16{0.5f, 16'384}, I16{1.5f / 32'768, 1},
                I16{-1.5f / 32'768, -1}, I16{2.0f, 32'767}, I16{-3.0f, -32'768}, I16{nan, 0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(write_one<int16_t>(write_output_i16, c.v), (std::vector<int16_t>{c.want, 0}));
  }
  struct U16 {
    float v;
    uint16_t want;
  };
  // Unsigned samples are shifted by 32768, so 0.5 becomes 32768 + 16384 = 49152. Silence is
  // therefore the midpoint 32768, as the second slot shows; a 0 there would be the lowest level.
  for (U16 c : {U16{0.0f, 32'768}, U16{1.0f, 65'535}, U16{-1.0f, 0}, U16{0.5f, 49'152}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(write_one<uint16_t>(write_output_u16, c.v), (std::vector<uint16_t>{c.want, 32'768}));
  }
  struct I32 {
    float v;
    int32_t want;
  };
  // The scale is 2^31, so 0.5 gives 2^30 and -0.25 gives -2^29. 1.0 would overflow by one and is
  // clamped to the maximum.
  for (I32 c : {I32{1.0f, std::numeric_limits<int32_t>::max()}, I32{-1.0f, std::numeric_limits<int32_t>::min()},
                I32{0.5f, 1 << 30}, I32{-0.25f, -(1 << 29)}, I32{nan, 0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(write_one<int32_t>(write_output_i32, c.v), (std::vector<int32_t>{c.want, 0}));
  }
  EXPECT_EQ(write_one<float>(write_output_f32, 0.25f), (std::vector<float>{0.25f, 0.0f}));
}

TEST(SoundOutput, TheMonoClipGoesToEveryChannelThenSilence) {
  PlayerState p;
  p.out = {0.1f, 0.2f, 0.3f};
  p.channels = 2;
  // Filled with 9.0 so that any slot the writer leaves untouched shows up in the comparison.
  std::vector<float> buf(5, 9.0f);
  write_output_f32(p, buf);  // a last piece shorter than a frame counts as a frame
  EXPECT_EQ(buf, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f}));
  // The position counts mono clip samples, that is frames, not buffer slots: five slots in two
  // channels make two whole frames and a cut one, so 3.
  EXPECT_EQ(p.position, 3u);
  // A second call carries on from the stored position, now at the end of the clip, so its two
  // frames are all silence and move the position from 3 to 5.
  std::vector<uint16_t> after(4, 1);
  write_output_u16(p, after);
  EXPECT_EQ(after, (std::vector<uint16_t>(4, 32'768)));
  EXPECT_EQ(p.position, 5u);  // the position runs on past the end
}

// ---- the clip player ----

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override { applog::clear_for_tests(); }
  testing::FakeAudioOut out_;
  // Members are destroyed in reverse order, so this registration ends before the fake it was
  // given. The clock pair below is ordered the same way.
  platform::ScopedService<platform::AudioOut> service_{out_};
  testing::StepClock clock_;
  ScopedClock scoped_clock_{clock_};
};

TEST_F(SoundPlayerTest, ACueIsResampledToTheDeviceAndPlayedOnEveryChannel) {
  const std::vector<float> cue = clip(SoundSet::Pup, SoundCue::Start);
  std::vector<float> heard;
  bool started = false;
  // The player holds the stream open while it sleeps: pull from it then.
  clock_.on_sleep([&](Duration) {
    auto s = out_.wait_stream(0);
    started = s->started();
    // 6,000 frames reach past the clip's 5281, so the silence after its end is captured too.
    // Samples come interleaved, 12,000 for two channels.
    heard = s->pull<float>(6'000);
  });
  Status st = play_clip(cue, 22'050);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_TRUE(started);
  // 5281 frames at 48 kHz, plus 120 ms.
  EXPECT_EQ(clock_.take_sleeps(), std::vector<long>{230});
  auto stream = out_.wait_stream(0);
  EXPECT_EQ(stream->config.rate, 48'000u);
  EXPECT_EQ(stream->config.channels, 2u);
  EXPECT_TRUE(stream->closed());

  const std::vector<float> want = resample_linear(cue, 22'050, 48'000);
  ASSERT_EQ(want.size(), 5281u);
  ASSERT_EQ(heard.size(), 12'000u);
  for (size_t i = 0; i < 6'000; ++i) {
    const float w = i < want.size() ? want[i] : 0.0f;
    ASSERT_EQ(heard[2 * i], w) << "frame " << i;
    ASSERT_EQ(heard[2 * i + 1], w) << "frame " << i;
  }
  // play_clip itself logs nothing on success; the line naming the cue comes from play, which is
  // not used here.
  EXPECT_EQ(testing::log_texts(), std::vector<std::string>{});
}

TEST_F(SoundPlayerTest, AtTheClipsOwnRateTheSamplesPassUnchanged) {
  // With equal rates, one channel and 16-bit output, no step may alter a sample. Dividing by 32768
  // and multiplying back is exact in a float, so the output must match the stored clip bit for
  // bit.
  out_.config = OutputConfig{22'050, 1, SampleFormat::I16};
  const auto bytes = clip_bytes(SoundSet::Bell, SoundCue::Error);
  std::vector<int16_t> heard;
  clock_.on_sleep([&](Duration) { heard = out_.wait_stream(0)->pull<int16_t>(2'700); });
  ASSERT_TRUE(play_clip(pcm16_to_float(bytes), 22'050).ok());
  EXPECT_EQ(clock_.take_sleeps(), std::vector<long>{240});  // 2646 / 22050 s + 120 ms
  ASSERT_EQ(heard.size(), 2'700u);
  for (size_t i = 0; i < 2'700; ++i) {
    // Rebuilds the sample from its low and high byte; the cast restores the sign. Beyond sample
    // 2646 only silence is due.
    const int16_t want = i < 2'646 ? static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)) : 0;
    ASSERT_EQ(heard[i], want) << "sample " << i;
  }
}

TEST_F(SoundPlayerTest, FailuresOfTheOutputAreReturned) {
  // script prepares the fake to fail at one step, and streams is how many streams were built by
  // then. Only a failed start has one, since the stream exists before it is started.
  struct Case {
    const char* what;
    std::function<void(testing::FakeAudioOut&)> script;
    std::string want;
    size_t streams;
  };
  const Case cases[] = {
      {"no device", [](auto& o) { o.no_device = true; }, "no output device", 0},
      {"no server", [](auto& o) { o.device_error = Error("Connection refused"); },
       "no output device: Connection refused", 0},
      {"configuration", [](auto& o) { o.config = Error("Not supported"); }, "Not supported", 0},
      {"24-bit output", [](auto& o) { o.config = OutputConfig{48'000, 2, SampleFormat::I24}; },
       "output format I24", 0},
      {"8-bit output", [](auto& o) { o.config = OutputConfig{8'000, 1, SampleFormat::U8}; }, "output format U8", 0},
      {"build", [](auto& o) { o.build_error = Error("Invalid argument"); }, "Invalid argument", 0},
      {"start", [](auto& o) { o.start_error = Error("Access denied"); }, "Access denied", 1},
  };
  const std::vector<float> cue = clip(SoundSet::Pup, SoundCue::Stop);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case keeps one case's failure out of the next. It is registered over the
    // fixture's, so play_clip opens this one.
    testing::FakeAudioOut out;
    platform::ScopedService<platform::AudioOut> service(out);
    c.script(out);
    Status st = play_clip(cue, 22'050);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.want);
    EXPECT_EQ(out.streams_built(), c.streams);
    if (c.streams > 0) {
      // A stream that was built but refused to start must still be closed, or it would be leaked.
      EXPECT_TRUE(out.wait_stream(0)->closed());
    }
    // Failures return at once, without waiting out the clip's length.
    EXPECT_TRUE(clock_.take_sleeps().empty());
  }
  // The playing time is samples divided by rate, so a rate of 0 has to come back as an error.
  Status st = play_clip(cue, 0);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "clip sample rate 0");
}

TEST_F(SoundPlayerTest, StreamErrorsAreLoggedAndPlaybackGoesOn) {
  clock_.on_sleep([&](Duration) {
    auto s = out_.wait_stream(0);
    // Both errors arrive while the clip is playing. The one with a text is logged with that text;
    // the one without falls back to the description of its kind.
    s->fail(platform::StreamErrorKind::Xrun, "buffer underrun");
    s->fail(platform::StreamErrorKind::DeviceNotAvailable);
  });
  EXPECT_TRUE(play_clip(clip(SoundSet::Pup, SoundCue::Start), 22'050).ok());
  EXPECT_EQ(count_log("ravlen: sound stream error: buffer underrun"), 1u);
  EXPECT_EQ(count_log(fmt::format("ravlen: sound stream error: {}",
                                  platform::describe(platform::StreamErrorKind::DeviceNotAvailable))),
            1u);
}

// ---- the sound worker ----

class SoundWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { applog::clear_for_tests(); }
  // Lets the player of the n-th stream finish: the fake time runs on until
  // the stream is closed.
  void finish_stream(size_t n) {
    // Streams are numbered from 0 in the order they are built. A failed ASSERT here leaves only
    // this helper, so the calling test carries on.
    auto s = out_.wait_stream(n);
    ASSERT_TRUE(s);
    // Small repeated steps work even if the player begins its sleep after the first of them.
    ASSERT_TRUE(testing::advance_until(clock_, 10ms, [&] { return s->closed(); }));
  }
  testing::FakeAudioOut out_;
  platform::ScopedService<platform::AudioOut> service_{out_};
  FakeClock clock_;
  ScopedClock scoped_clock_{clock_};
};

TEST_F(SoundWorkerTest, AHungOutputIsGivenUpAfterTheClipPlusTwoSeconds) {
  // The next start blocks inside the fake, which is how a hung audio server looks to the player.
  out_.hold_starts(1);
  SoundSender tx = spawn_sound_thread();
  play(tx, SoundSet::Pup, SoundCue::Start);
  ASSERT_TRUE(out_.wait_held_starts(1));
  // The worker and the player are separate threads, so the worker can give up on a player that
  // never returns.
  EXPECT_GE(testing::threads_named("ravlen-sound"), 1u);
  EXPECT_GE(testing::threads_named("ravlen-cue"), 1u);

  // 2426 samples at 22050 Hz and 2 s.
  const Duration limit = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(2426.0 / 22'050)) + 2s;
  // The limit is about 0.11 + 2 = 2.11 s. Stopping 5 ms short and then adding the rest pins the
  // report to the limit from both sides.
  clock_.advance(limit - 5ms);
  std::this_thread::sleep_for(50ms);  // room for a report that would come too early
  EXPECT_EQ(count_log(kHung), 0u);
  clock_.advance(5ms);
  ASSERT_TRUE(eventually([&] { return count_log(kHung) == 1; }));

  // The next clip plays on a new thread while the first one still hangs.
  play(tx, SoundSet::Pup, SoundCue::Stop);
  // Stream 0 belongs to the hung player, so the next clip gets number 1.
  finish_stream(1);
  EXPECT_TRUE(out_.wait_stream(1)->started());
  EXPECT_FALSE(out_.wait_stream(0)->closed());

  // A second hang is not logged again.
  out_.hold_starts(1);
  // This clip lasts 4631 / 22,050 = 0.21 s, so its limit is 2.21 s and the 3 s step below goes
  // past it.
  play(tx, SoundSet::Pup, SoundCue::Error);
  // The count is 2 because the first start is still held.
  ASSERT_TRUE(out_.wait_held_starts(2));
  clock_.advance(3s);
  play(tx, SoundSet::Pup, SoundCue::Start);
  // The hung clip took number 2. Once stream 3 has finished, the worker is past the second hang,
  // so a further log line would be there by now.
  finish_stream(3);
  // Still 1 although a clip played properly between the two hangs: a success does not make the
  // worker log again.
  EXPECT_EQ(count_log(kHung), 1u);
  EXPECT_EQ(unavailable_lines(), 1u);

  // Let the abandoned players end before the fake goes away.
  out_.release_starts();
  // Released players still sleep out their clips on the fake clock, so time must be moved for
  // them. If they ran on, they would use the fixture's output and clock after both are destroyed.
  finish_stream(0);
  finish_stream(2);
}

TEST_F(SoundWorkerTest, OnlyTheFirstFailureOfARunIsLogged) {
  out_.no_device = true;
  SoundSender tx = spawn_sound_thread();
  play(tx, SoundSet::Bell, SoundCue::Start);
  // The worker reads the fake on its own thread, so the script may change only after this failure
  // has been logged.
  ASSERT_TRUE(eventually([&] { return count_log("ravlen: sound unavailable: no output device") == 1; }));

  out_.no_device = false;
  out_.start_error = Error("Access denied");
  play(tx, SoundSet::Bell, SoundCue::Stop);
  // Number 0, because the missing device failed before any stream was built.
  auto refused = out_.wait_stream(0);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->wait_closed());
  // Safe to reset only after the refused stream has closed; earlier, the start might not have seen
  // the error.
  out_.start_error.reset();
  // The worker takes clips in order: once the next one plays, the refused
  // one was dealt with.
  play(tx, SoundSet::Bell, SoundCue::Error);
  finish_stream(1);
  EXPECT_EQ(unavailable_lines(), 1u);
  EXPECT_EQ(count_log("ravlen: sound unavailable: Access denied"), 0u);
}

TEST_F(SoundWorkerTest, ClipsPlayOneAtATimeInOrderAndEmptyOnesAreSkipped) {
  SoundSender tx = spawn_sound_thread();
  // An empty vector and a null pointer are both legal requests, and neither may stop the worker.
  ASSERT_TRUE(tx.send(CueClip{shared({}), 22'050}));
  ASSERT_TRUE(tx.send(CueClip{nullptr, 16'000}));
  play(tx, SoundSet::WarmBeep, SoundCue::Start);
  // A recording from the history: 16 kHz, played like a cue.
  ASSERT_TRUE(tx.send(CueClip{shared(std::vector<float>(16'000, 0.25f)), 16'000}));

  auto first = out_.wait_stream(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(out_.openings(), 1u);  // the empty clips opened nothing
  EXPECT_EQ(first->pull<float>(1)[0], resample_linear(clip(SoundSet::WarmBeep, SoundCue::Start), 22'050, 48'000)[0]);
  std::this_thread::sleep_for(20ms);  // room for a second stream that must not come yet
  EXPECT_EQ(out_.streams_built(), 1u);
  finish_stream(0);

  auto second = out_.wait_stream(1);
  ASSERT_TRUE(second);
  // 16,000 samples at 16 kHz become 48,000 frames; ten more show what follows. Index 2 * 47,999 is
  // the left channel of the last clip frame.
  auto heard = second->pull<float>(48'010);
  EXPECT_EQ(heard[2 * 47'999], 0.25f);  // one second at 48 kHz ...
  EXPECT_EQ(heard[2 * 48'000], 0.0f);   // ... then silence
  finish_stream(1);
  EXPECT_EQ(unavailable_lines(), 0u);
}

// A recording from the history, played at 16 kHz.
CueClip recording(double seconds) {
  // The Recording kind lets a later cue cut the clip short. At 16,000 samples a second, 120 s make
  // 1,920,000 samples.
  return CueClip{shared(std::vector<float>(static_cast<size_t>(16'000 * seconds), 0.5f)), 16'000, ClipKind::Recording};
}

TEST_F(SoundWorkerTest, ACueCutsHistoryPlaybacksShortAndCuesKeepTheirOrder) {
  SoundSender tx = spawn_sound_thread();
  ASSERT_TRUE(tx.send(recording(120)));  // two minutes
  auto playing = out_.wait_stream(0);
  ASSERT_TRUE(playing);
  // The first recording must really be playing before the cues are sent, or the test would only
  // show queued clips being dropped.
  ASSERT_TRUE(eventually([&] { return playing->started(); }));
  EXPECT_EQ(playing->pull<float>(1)[0], 0.5f);
  ASSERT_TRUE(tx.send(recording(120)));  // another one waiting behind it
  play(tx, SoundSet::Pup, SoundCue::Start);
  play(tx, SoundSet::Pup, SoundCue::Stop);

  // With no time passing, the playing recording stops, the waiting one is
  // dropped, and the two cues play in the order they came.
  ASSERT_TRUE(playing->wait_closed());
  // The cues get numbers 1 and 2 directly after the recording's 0, which shows that the waiting
  // recording never opened a stream.
  for (auto [n, cue] : {std::pair{size_t{1}, SoundCue::Start}, std::pair{size_t{2}, SoundCue::Stop}}) {
    SCOPED_TRACE(cue_debug_name(cue));
    auto s = out_.wait_stream(n);
    ASSERT_TRUE(s);
    const std::vector<float> want = resample_linear(clip(SoundSet::Pup, cue), 22'050, 48'000);
    // 2,000 frames stay inside either cue, which is 5281 frames at 48 kHz, so the clip value is
    // due in every one compared.
    const std::vector<float> heard = s->pull<float>(2'000);
    for (size_t i = 0; i < 2'000; ++i) ASSERT_EQ(heard[2 * i], want[i]) << "frame " << i;
    // Finishing the first cue lets the second begin, since cues do not cut each other short.
    finish_stream(n);
  }

  // A recording asked for after the cues plays to its end.
  ASSERT_TRUE(tx.send(recording(1)));
  auto last = out_.wait_stream(3);
  ASSERT_TRUE(last);
  auto heard = last->pull<float>(48'010);
  EXPECT_EQ(heard[2 * 47'999], 0.5f);
  EXPECT_EQ(heard[2 * 48'000], 0.0f);
  finish_stream(3);
  // Four streams: the interrupted recording, two cues and the last recording.
  EXPECT_EQ(out_.streams_built(), 4u);
  // Being cut short by a cue is not a failure and must not be logged as one.
  EXPECT_EQ(unavailable_lines(), 0u);
}

TEST_F(SoundWorkerTest, APlayerThatDiesCountsAsHung) {
  // The hook breaks the player while it opens the output, before it has sent a result. Only the
  // player is lost; the worker survives to log the line.
  out_.on_open = [] { fatal("audio layer broke"); };
  SoundSender tx = spawn_sound_thread();
  play(tx, SoundSet::Pelican, SoundCue::Start);
  // No clock movement is needed: the closed result channel is the answer.
  ASSERT_TRUE(eventually([&] { return count_log(kHung) == 1; }));
}

}  // namespace
}  // namespace ravlen::sound
