#pragma once
// Test recordings and a recogniser that answers as the test says.
#include <atomic>
#include <cmath>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ravlen/fatal.h"
#include "ravlen/recognizer.h"

namespace ravlen::testing {

// 16 kHz samples of a 440 Hz tone.
inline std::vector<float> tone(double seconds, float amplitude = 0.3f) {
  std::vector<float> out(static_cast<size_t>(seconds * 16'000));
  for (size_t i = 0; i < out.size(); ++i) out[i] = amplitude * std::sin(static_cast<float>(i) * 2 * 3.14159265f * 440 / 16'000);
  return out;
}

// Text for any audio; fatal (a crashed recognition) when told.
class ScriptedRecognizer final : public Recognizer {
 public:
  explicit ScriptedRecognizer(std::string text, bool crash = false) : text_(std::move(text)), crash_(crash) {}
  Result<std::string> transcribe(std::span<const float> samples) override {
    ++calls;
    if (during) during();
    if (crash_) fatal("recogniser blew up");
    if (samples.empty() || given_.exchange(true)) return std::string();
    return text_;
  }
  std::string name() const override { return "scripted"; }
  std::function<void()> during;  // runs inside every recognition
  std::atomic<int> calls{0};

 private:
  std::string text_;
  bool crash_;
  std::atomic<bool> given_{false};
};

}  // namespace ravlen::testing
