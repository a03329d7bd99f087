/*
 * Cuts a stream of audio samples into consecutive segments, preferably in the middle of a pause.
 * Samples are gathered into fixed-size frames, each frame becomes a level in dB, and the level is
 * judged speech or silence against a threshold drawn from a sliding window of recent levels.
 * Levels and speech flags of the open segment sit in two parallel lists; a cut removes its frames
 * from the front of both, so each cut starts where the one before ended.
 */
#include "ravlen/segment.h"

#include <algorithm>
#include <cmath>

namespace ravlen::segment {
namespace {

size_t frames_for(double secs, double frame_secs) { return static_cast<size_t>(std::llround(secs / frame_secs)); }

}  // namespace

// RMS level in dB, where a constant signal of 1.0 gives 0. The 1e-10 minimum keeps the logarithm
// finite for digital silence, and a NaN or infinite sum ends up at the floor.
float frame_level(std::span<const float> frame, float floor_db) {
  float sum = 0.0f;
  for (float s : frame) sum += s * s;
  float rms = std::sqrt(sum / static_cast<float>(frame.size()));
  float level = 20.0f * std::log10(std::max(rms, 1e-10f));
  if (!std::isfinite(level) || level < floor_db) level = floor_db;
  return level;
}

Segmenter::Segmenter(SegmentConfig config)
    : config_(config),
      frame_samples_(static_cast<size_t>(std::llround(config.sample_rate * config.frame_secs))),
      window_frames_(frames_for(config.window_secs, config.frame_secs)),
      min_segment_frames_(frames_for(config.min_segment_secs, config.frame_secs)),
      pause_frames_(frames_for(config.pause_secs, config.frame_secs)),
      max_segment_frames_(frames_for(config.max_segment_secs, config.frame_secs)),
      search_frames_(frames_for(config.search_secs, config.frame_secs)) {
  partial_.reserve(frame_samples_);
  window_.reserve(window_frames_);
  sorted_.reserve(window_frames_);
}

std::vector<Cut> Segmenter::push(std::span<const float> samples) {
  std::vector<Cut> cuts;
  auto take = [&](std::span<const float> frame) {
    if (auto c = push_level(frame_level(frame, config_.floor_db))) cuts.push_back(*c);
  };
  // Between calls partial_ holds less than one frame, so the cuts do not depend on how the caller
  // splits the samples.
  if (!partial_.empty()) {
    size_t need = std::min(frame_samples_ - partial_.size(), samples.size());
    partial_.insert(partial_.end(), samples.begin(), samples.begin() + need);
    samples = samples.subspan(need);
    if (partial_.size() == frame_samples_) {
      take(partial_);
      partial_.clear();
    }
  }
  while (samples.size() >= frame_samples_) {
    take(samples.first(frame_samples_));
    samples = samples.subspan(frame_samples_);
  }
  partial_.insert(partial_.end(), samples.begin(), samples.end());
  return cuts;
}

bool Segmenter::has_pending_speech() const { return std::find(speech_.begin(), speech_.end(), true) != speech_.end(); }

float Segmenter::threshold() {
  // The two order statistics of a sorted copy, found without sorting it all.
  sorted_.assign(window_.begin(), window_.end());
  double last = static_cast<double>(sorted_.size() - 1);
  // With 11 levels last is 10, so these are indexes 1 and 9. The second nth_element needs only the
  // part below i90, because the first one moved the smaller levels there.
  auto i10 = static_cast<ptrdiff_t>(0.1 * last);
  auto i90 = static_cast<ptrdiff_t>(0.9 * last);
  std::nth_element(sorted_.begin(), sorted_.begin() + i90, sorted_.end());
  std::nth_element(sorted_.begin(), sorted_.begin() + i10, sorted_.begin() + i90);
  float p10 = sorted_[static_cast<size_t>(i10)];
  float p90 = sorted_[static_cast<size_t>(i90)];
  float range = p90 - p10;
  // In a nearly flat window a ratio of the range would say little, so a fixed level tied to the
  // floor is used.
  if (range < config_.min_range_db) return config_.floor_db + config_.quiet_offset_db;
  return p10 + range * config_.threshold_ratio;
}

std::optional<Cut> Segmenter::push_level(float level) {
  if (window_.size() < window_frames_) {
    window_.push_back(level);
  } else {
    window_[window_pos_] = level;
  }
  window_pos_ = (window_pos_ + 1) % window_frames_;

  bool is_speech = level >= threshold();
  levels_.push_back(level);
  speech_.push_back(is_speech);
  silence_run_ = is_speech ? 0 : silence_run_ + 1;

  size_t len = levels_.size();
  if (silence_run_ >= pause_frames_) {
    size_t before = len - silence_run_;
    // With 40 frames of which the last 6 are silent, before is 34 and the cut falls at 37: three
    // silent frames close this segment and three open the next.
    size_t middle = before + silence_run_ / 2;
    if (middle >= min_segment_frames_ && std::find(speech_.begin(), speech_.begin() + static_cast<ptrdiff_t>(before),
                                                   true) != speech_.begin() + static_cast<ptrdiff_t>(before)) {
      return cut(middle, false);
    }
  }
  if (len < max_segment_frames_) return std::nullopt;

  // Forced: the quietest of the last frames opens the next segment (the
  // earliest of equal minima).
  size_t from = len > search_frames_ ? len - search_frames_ : 0;
  size_t best = from;
  for (size_t i = from + 1; i < len; ++i) {
    if (levels_[i] < levels_[best]) best = i;
  }
  return cut(std::max<size_t>(best, 1), true);
}

Cut Segmenter::cut(size_t n, bool forced) {
  auto n_diff = static_cast<ptrdiff_t>(n);
  Cut c;
  c.speech = std::find(speech_.begin(), speech_.begin() + n_diff, true) != speech_.begin() + n_diff;
  c.forced = forced;
  levels_.erase(levels_.begin(), levels_.begin() + n_diff);
  speech_.erase(speech_.begin(), speech_.begin() + n_diff);
  // Silent frames kept after the cut still count toward the next pause, but the run must not
  // exceed what is left, since push_level subtracts it from the length.
  silence_run_ = std::min(silence_run_, levels_.size());
  c.start = start_;
  c.end = start_ + n * frame_samples_;
  start_ = c.end;
  return c;
}

}  // namespace ravlen::segment
