/*
 * Cuts incoming blocks into 320-sample frames, carries the remainder over to the next push, and
 * turns runs of loud frames into a speech flag and a position.
 */
#include "capture/vad.h"

#include <cmath>

namespace ravlen::vad {
namespace {

// True for a frame whose RMS level reaches the threshold (a NaN level is quiet).
bool loud(const float* frame) {
  float energy = 0;
  for (size_t i = 0; i < kFrame; ++i) energy += frame[i] * frame[i];
  energy /= static_cast<float>(kFrame);
  return std::sqrt(energy) >= kLoudLevel;
}

}  // namespace

void SpeechState::push(std::span<const float> block) {
  pending.insert(pending.end(), block.begin(), block.end());
  size_t at = 0;
  for (; pending.size() - at >= kFrame; at += kFrame) {
    samples_seen += kFrame;
    if (loud(pending.data() + at)) {
      ++loud_run;
      // The fifth loud frame in a row is the first to count; a shorter burst leaves speech and
      // last_speech alone. Five loud frames from the start set last_speech to 1600.
      if (loud_run >= kSpeechRun) {
        speech = true;
        last_speech = samples_seen;
      }
    } else {
      loud_run = 0;
    }
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
}

void SpeechState::reset() {
  pending.clear();
  samples_seen = 0;
  last_speech = 0;
  loud_run = 0;
  speech = false;
}

}  // namespace ravlen::vad
