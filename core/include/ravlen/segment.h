#pragma once
// Energy segmenter: cuts a live 16 kHz mono stream into segments at pauses.
//
// Every 30 ms frame gets a level in dB; a frame is speech when its level
// reaches an adaptive threshold taken from the quiet and loud percentiles of
// the last 10 s. A segment of at least 6 s is cut in the middle of the first
// 0.5 s pause after it; a segment that reaches 25 s is cut at the quietest
// frame of its last 2 s. Single-threaded, no I/O, never fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ravlen::segment {

struct SegmentConfig {
  double sample_rate = 16000;
  double frame_secs = 0.03;
  double min_segment_secs = 6.0;
  double pause_secs = 0.5;
  double max_segment_secs = 25.0;
  double search_secs = 2.0;
  double window_secs = 10.0;
  float floor_db = -80.0f;
  float threshold_ratio = 0.4f;
  float min_range_db = 6.0f;
  float quiet_offset_db = 20.0f;
};

// One boundary. Sample indices count from the first sample ever pushed;
// end - start is always a whole number of frames.
struct Cut {
  uint64_t start = 0;
  uint64_t end = 0;
  bool speech = false;  // at least one frame of the segment was speech
  bool forced = false;  // cut by length rather than at a pause

  bool operator==(const Cut&) const = default;
};

// The level of one frame in dB: 20 log10 of its RMS (the sum of squares kept
// in float, in sample order), never below floor_db; a level that is not a
// finite number becomes floor_db.
float frame_level(std::span<const float> frame, float floor_db);

class Segmenter {
 public:
  explicit Segmenter(SegmentConfig config = {});

  // Feeds samples (any number, none included) and returns the cuts that
  // became due, in order; at most one per completed frame.
  std::vector<Cut> push(std::span<const float> samples);

  // Whether any frame since the last cut counted as speech.
  bool has_pending_speech() const;

  // One frame's level in; the cut it makes due, if any. push() calls this for
  // every completed frame.
  std::optional<Cut> push_level(float level);

  size_t frame_samples() const { return frame_samples_; }
  size_t window_frames() const { return window_frames_; }
  size_t min_segment_frames() const { return min_segment_frames_; }
  size_t pause_frames() const { return pause_frames_; }
  size_t max_segment_frames() const { return max_segment_frames_; }
  size_t search_frames() const { return search_frames_; }
  // Complete frames since the last cut.
  size_t pending_frames() const { return levels_.size(); }

 private:
  float threshold();
  Cut cut(size_t n, bool forced);

  SegmentConfig config_;
  size_t frame_samples_;
  size_t window_frames_;
  size_t min_segment_frames_;
  size_t pause_frames_;
  size_t max_segment_frames_;
  size_t search_frames_;

  std::vector<float> partial_;
  std::vector<float> window_;  // circular once it holds window_frames_ levels
  size_t window_pos_ = 0;
  std::vector<float> sorted_;  // scratch for the percentiles
  std::vector<float> levels_;
  std::vector<bool> speech_;
  uint64_t start_ = 0;
  size_t silence_run_ = 0;
};

}  // namespace ravlen::segment
