#pragma once
// The local recognition engine as the rest of the program sees it.
#include <memory>
#include <span>
#include <string>

#include "ravlen/error.h"

namespace ravlen {

class Recognizer {
 public:
  // Destroying the engine releases its native resources.
  virtual ~Recognizer() = default;
  // 16 kHz mono samples (any length, possibly empty) to text. May run on
  // several threads at once on the same engine.
  virtual Result<std::string> transcribe(std::span<const float> samples) = 0;
  virtual std::string name() const = 0;
};

using RecognizerPtr = std::shared_ptr<Recognizer>;

}  // namespace ravlen
