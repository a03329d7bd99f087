/*
 * Checks how a speech detector turns blocks of samples into a speech flag and sample positions.
 * Pushed samples collect in pending until a frame of 320 is full; the frame is judged by its RMS
 * level, and the fifth loud frame in a row sets the flag.
 */
#include "capture/vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ravlen::vad {
namespace {

std::vector<float> frames(size_t n, float level) { return std::vector<float>(n * kFrame, level); }

TEST(SpeechState, PartialBlocksWaitForAWholeFrame) {
  SpeechState s;
  std::vector<float> block(100, 0.5f);
  for (int i = 0; i < 3; ++i) {
    s.push(block);
    EXPECT_EQ(s.samples_seen, 0u);
  }
  // The fourth block brings the total to 400: one frame of 320 is consumed and 80 samples wait for
  // the next push.
  s.push(block);
  EXPECT_EQ(s.samples_seen, 320u);
  EXPECT_EQ(s.pending.size(), 80u);
  EXPECT_EQ(s.loud_run, 1u);
}

TEST(SpeechState, RunsOfLoudFrames) {
  struct Step {
    size_t frames;
    float level;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool speech;
    uint64_t last_speech;
    uint32_t loud_run;
    uint64_t seen;
  };
  // last_speech is the sample position at the end of the latest loud frame once speech is set: 25
  // quiet and 5 loud frames give 30 * 320 = 9,600. A NaN frame breaks the run, so four loud frames
  // on each side never add up to five.
  std::vector<Case> cases = {
      {"four loud then quiet", {{4, 0.5f}, {1, 0.f}}, false, 0, 0, 1'600},
      {"five loud from the start", {{5, 0.5f}}, true, 1'600, 5, 1'600},
      {"speech moves with each loud frame", {{7, 0.5f}}, true, 2'240, 7, 2'240},
      {"quiet after speech keeps the mark", {{5, 0.5f}, {10, 0.f}}, true, 1'600, 0, 4'800},
      {"muted start counts as quiet", {{25, 0.f}, {5, 0.2f}}, true, 9'600, 5, 9'600},
      {"no speech keeps zero", {{50, 0.001f}}, false, 0, 0, 16'000},
      {"just below the threshold", {{6, 0.0159f}}, false, 0, 0, 1'920},
      {"just above the threshold", {{6, 0.0161f}}, true, 1'920, 6, 1'920},
      {"NaN frames are quiet", {{4, 0.5f}, {1, std::numeric_limits<float>::quiet_NaN()}, {4, 0.5f}}, false, 0, 4,
       2'880},
  };
  for (const Case& c : cases) {
    SpeechState s;
    for (const Step& st : c.steps) s.push(frames(st.frames, st.level));
    EXPECT_EQ(s.speech, c.speech) << c.name;
    EXPECT_EQ(s.last_speech, c.last_speech) << c.name;
    EXPECT_EQ(s.loud_run, c.loud_run) << c.name;
    EXPECT_EQ(s.samples_seen, c.seen) << c.name;
    EXPECT_TRUE(s.pending.empty()) << c.name;
  }
}

TEST(SpeechState, AlternatingSignFramesUseTheirRmsLevel) {
  // A square wave of amplitude 0.02 has RMS 0.02 (loud) although its mean is 0.
  std::vector<float> sq(5 * kFrame);
  for (size_t i = 0; i < sq.size(); ++i) sq[i] = (i % 2) ? 0.02f : -0.02f;
  SpeechState s;
  s.push(sq);
  EXPECT_TRUE(s.speech);
}

TEST(SpeechState, ResetStartsANewRecordingFromScratch) {
  SpeechState s;
  s.push(frames(4, 0.5f));
  // Leaves 10 samples pending, so the reset has both a partial frame and a run of four to clear.
  s.push(std::vector<float>(10, 0.5f));
  s.reset();
  EXPECT_TRUE(s.pending.empty());
  EXPECT_EQ(s.loud_run, 0u);
  EXPECT_EQ(s.samples_seen, 0u);
  s.push(frames(1, 0.5f));
  EXPECT_FALSE(s.speech) << "the loud run of the previous recording must not carry over";
  EXPECT_EQ(s.loud_run, 1u);
}

}  // namespace
}  // namespace ravlen::vad
