#pragma once
// The speech detector: an energy detector over 20 ms frames of the 16 kHz
// recording. It tells whether the user has spoken yet and how long ago speech
// was last heard; the dictation thread ends a hands-free dictation on it.
#include <cstdint>
#include <span>
#include <vector>

namespace ravlen::vad {

inline constexpr size_t kFrame = 320;           // 20 ms at 16 kHz
inline constexpr float kLoudLevel = 0.016f;     // frame RMS, about -35.9 dBFS
inline constexpr uint32_t kSpeechRun = 5;       // loud frames in a row (100 ms)

struct SpeechState {
  std::vector<float> pending;  // samples short of a whole frame (< 320)
  uint64_t samples_seen = 0;   // samples in the whole frames measured so far
  uint64_t last_speech = 0;    // samples_seen at the end of the latest speech frame
  uint32_t loud_run = 0;       // consecutive loud frames up to the latest frame
  bool speech = false;         // a run of 5 loud frames has occurred

  // Measures every whole frame that the block completes.
  void push(std::span<const float> block);
  // Back to the empty state for a new recording.
  void reset();
};

}  // namespace ravlen::vad
