#include "ravlen/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ravlen::segment {
namespace {

constexpr uint64_t kFrame = 480;
constexpr float kLoud = -20.0f;
constexpr float kQuiet = -70.0f;

// A cut returned by push_level, with the 1-based number of the frame (since
// the segmenter was built) whose level made it due.
struct SeenCut {
  size_t frame;
  Cut cut;
};

struct LevelFeed {
  Segmenter seg;
  size_t frames = 0;
  std::vector<SeenCut> cuts;

  void feed(float level, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      ++frames;
      if (auto c = seg.push_level(level)) cuts.push_back({frames, *c});
    }
  }
};

TEST(Segmenter, FrameCountsRoundToNearest) {
  Segmenter seg;
  EXPECT_EQ(seg.frame_samples(), 480u);
  EXPECT_EQ(seg.window_frames(), 333u);
  EXPECT_EQ(seg.min_segment_frames(), 200u);
  EXPECT_EQ(seg.pause_frames(), 17u);
  EXPECT_EQ(seg.max_segment_frames(), 833u);
  EXPECT_EQ(seg.search_frames(), 67u);
}

TEST(Segmenter, FrameLevel) {
  std::vector<float> zeros(480, 0.0f);
  EXPECT_EQ(frame_level(zeros, -80.0f), -80.0f);
  std::vector<float> tenth(480, 0.1f);
  EXPECT_NEAR(frame_level(tenth, -80.0f), -20.0f, 1e-3);
  std::vector<float> alternating(480);
  for (size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 0.5f : -0.5f;
  EXPECT_NEAR(frame_level(alternating, -80.0f), 20.0f * std::log10(0.5f), 1e-3);
  std::vector<float> faint(480, 1e-6f);  // -120 dB, raised to the floor
  EXPECT_EQ(frame_level(faint, -80.0f), -80.0f);
  std::vector<float> broken(480, 0.1f);
  broken[7] = std::nanf("");
  EXPECT_EQ(frame_level(broken, -80.0f), -80.0f);
}

// A constant level has no usable range, so the threshold is -60 dB: digital
// silence is never speech, a -30 dB tone always is; both are cut by length
// at the earliest of the equally quiet last 67 frames.
TEST(Segmenter, ConstantLevelIsCutByLengthAtFrame766) {
  struct Case {
    float level;
    bool speech;
  };
  for (Case c : {Case{-80.0f, false}, Case{-30.0f, true}}) {
    SCOPED_TRACE(c.level);
    LevelFeed f;
    f.feed(c.level, 833 + 766 + 766);
    ASSERT_EQ(f.cuts.size(), 3u);
    EXPECT_EQ(f.cuts[0].frame, 833u);
    EXPECT_EQ(f.cuts[1].frame, 833u + 766);
    EXPECT_EQ(f.cuts[2].frame, 833u + 766 + 766);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f.cuts[i].cut, (Cut{i * 766 * kFrame, (i + 1) * 766 * kFrame, c.speech, true}));
    }
    EXPECT_EQ(f.seg.pending_frames(), 67u);
    EXPECT_EQ(f.seg.has_pending_speech(), c.speech);
  }
}

TEST(Segmenter, PauseCutPositions) {
  struct Case {
    const char* name;
    size_t speech_frames;
    size_t quiet_frames;
    size_t cut_on_frame;  // 0: no cut
    size_t cut_frames;
  };
  const Case cases[] = {
      // Exactly the minimum, then quiet: cut when the run reaches 17, in its middle.
      {"200 speech", 200, 40, 217, 208},
      // Longer speech: the same rule.
      {"400 speech", 400, 17, 417, 408},
      // The quiet run reached 17 too early: the cut waits until its middle is
      // 200 frames into the region.
      {"100 speech", 100, 300, 300, 200},
      {"190 speech", 190, 40, 210, 200},
      {"191 speech", 191, 40, 209, 200},
      // A pause shorter than 17 frames cuts nothing.
      {"short pause", 250, 16, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LevelFeed f;
    f.feed(kLoud, c.speech_frames);
    f.feed(kQuiet, c.quiet_frames);
    if (c.cut_on_frame == 0) {
      EXPECT_TRUE(f.cuts.empty());
      continue;
    }
    ASSERT_EQ(f.cuts.size(), 1u);
    EXPECT_EQ(f.cuts[0].frame, c.cut_on_frame);
    EXPECT_EQ(f.cuts[0].cut, (Cut{0, c.cut_frames * kFrame, true, false}));
    EXPECT_FALSE(f.seg.has_pending_speech());
  }
}

TEST(Segmenter, NoPauseCutWithoutSpeechBeforeThePause) {
  LevelFeed f;
  f.feed(kLoud, 200);
  f.feed(kQuiet, 17);
  ASSERT_EQ(f.cuts.size(), 1u);
  // The region now starts with the quiet half of the pause; 300 more quiet
  // frames make no pause cut.
  f.feed(kQuiet, 300);
  EXPECT_EQ(f.cuts.size(), 1u);
  EXPECT_EQ(f.seg.pending_frames(), 9u + 300u);
  // Speech after the quiet, then a pause: the next cut starts where the first ended.
  f.feed(kLoud, 50);
  f.feed(kQuiet, 17);
  ASSERT_EQ(f.cuts.size(), 2u);
  EXPECT_EQ(f.cuts[1].cut.start, f.cuts[0].cut.end);
  EXPECT_EQ(f.cuts[1].cut.end, f.cuts[1].cut.start + (9 + 300 + 50 + 8) * kFrame);
  EXPECT_TRUE(f.cuts[1].cut.speech);
}

TEST(Segmenter, ForcedCutTakesTheEarliestQuietestRecentFrame) {
  LevelFeed f;
  std::vector<float> levels(833, kLoud);
  levels[100] = -79.0f;  // quieter, but outside the last 67 frames
  levels[770] = -50.0f;
  levels[780] = -60.0f;
  levels[800] = -60.0f;  // equal minimum, later: not chosen
  levels[832] = -59.0f;
  for (float l : levels) f.feed(l, 1);
  ASSERT_EQ(f.cuts.size(), 1u);
  EXPECT_EQ(f.cuts[0].frame, 833u);
  EXPECT_EQ(f.cuts[0].cut, (Cut{0, 780 * kFrame, true, true}));
  EXPECT_EQ(f.seg.pending_frames(), 53u);
}

TEST(Segmenter, ThresholdFollowsThePercentilesOfTheWindow) {
  // A steady -50 dB background with -20 dB speech: p10 -50, p90 -20, so the
  // threshold is -38 dB; -40 dB frames are not speech, -36 dB frames are.
  // (The last background frame is speech, so the quiet run starts afresh.)
  LevelFeed f;
  for (int i = 0; i < 333; ++i) f.feed(i % 3 == 2 ? -20.0f : -50.0f, 1);
  ASSERT_TRUE(f.cuts.empty());
  Segmenter& seg = f.seg;
  size_t before = seg.pending_frames();
  // The run of quiet frames grows only with non-speech frames; -40 dB frames
  // build a pause after the speech above and cut.
  f.feed(-40.0f, 17);
  ASSERT_EQ(f.cuts.size(), 1u);
  EXPECT_EQ(f.cuts[0].cut.end, (before + 8) * kFrame);

  LevelFeed g;
  for (int i = 0; i < 333; ++i) g.feed(i % 3 == 2 ? -20.0f : -50.0f, 1);
  g.feed(-36.0f, 40);  // speech: no pause, no cut
  EXPECT_TRUE(g.cuts.empty());
}

std::vector<float> synthetic_dictation(size_t seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> out;
  out.reserve(seconds * 16000);
  // Phrases of 3 to 9 s separated by 0.2 to 1.2 s pauses, with a faint noise floor.
  std::uniform_real_distribution<float> phrase(3.0f, 9.0f), pause(0.2f, 1.2f);
  bool speaking = true;
  while (out.size() < seconds * 16000) {
    size_t n = static_cast<size_t>((speaking ? phrase(rng) : pause(rng)) * 16000);
    float amp = speaking ? 0.2f : 0.001f;
    for (size_t i = 0; i < n; ++i) {
      float s = amp * noise(rng);
      if (speaking) s *= 0.6f + 0.4f * std::sin(static_cast<float>(out.size()) * 0.002f);
      out.push_back(s);
    }
    speaking = !speaking;
  }
  out.resize(seconds * 16000);
  return out;
}

TEST(Segmenter, ChunkingDoesNotChangeTheCuts) {
  std::vector<float> audio = synthetic_dictation(120);
  Segmenter whole;
  std::vector<Cut> expected = whole.push(audio);
  ASSERT_GE(expected.size(), 4u);

  // The same stream in awkward sizes: empty, single samples, 479 + 1, and
  // random sizes up to several frames.
  Segmenter chunked;
  std::vector<Cut> got;
  std::mt19937 rng(11);
  std::uniform_int_distribution<size_t> size(0, 3000);
  std::span<const float> rest(audio);
  const size_t fixed[] = {0, 1, 479, 1, 480, 0, 959};
  size_t k = 0;
  while (!rest.empty()) {
    size_t n = std::min(rest.size(), k < std::size(fixed) ? fixed[k] : size(rng));
    ++k;
    for (const Cut& c : chunked.push(rest.first(n))) got.push_back(c);
    rest = rest.subspan(n);
  }
  EXPECT_EQ(got, expected);

  // The cuts tile the stream in whole frames.
  uint64_t at = 0;
  for (const Cut& c : got) {
    EXPECT_EQ(c.start, at);
    EXPECT_GT(c.end, c.start);
    EXPECT_EQ((c.end - c.start) % kFrame, 0u);
    EXPECT_LE(c.end - c.start, 833 * kFrame);
    at = c.end;
  }
  EXPECT_LE(at, audio.size());
}

TEST(Segmenter, LongSpeechWithoutPausesIsForcedEvery25Seconds) {
  std::vector<float> tone(16000 * 60);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  Segmenter seg;
  std::vector<Cut> cuts = seg.push(tone);
  ASSERT_EQ(cuts.size(), 2u);
  for (const Cut& c : cuts) {
    EXPECT_TRUE(c.forced);
    EXPECT_TRUE(c.speech);
    EXPECT_GE(c.end - c.start, 766 * kFrame);
    EXPECT_LE(c.end - c.start, 833 * kFrame);
  }
  EXPECT_TRUE(seg.has_pending_speech());
}

}  // namespace
}  // namespace ravlen::segment
