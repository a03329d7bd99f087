#pragma once
// The tiny synthetic transducer made at build time, run through sherpa-onnx,
// and its test recording. The includer defines RAVLEN_TINY_MODEL_DIR.
#include <filesystem>
#include <vector>

#include "ravlen/audio.h"
#include "ravlen/parakeet.h"

namespace ravlen::testing {

inline std::filesystem::path tiny_model_dir() { return RAVLEN_TINY_MODEL_DIR; }

// The loaded engine, or its load error.
inline Result<RecognizerPtr> load_tiny_model() {
  const std::filesystem::path dir = tiny_model_dir();
  auto engine = ParakeetRecognizer::create((dir / "encoder.int8.onnx").string(), (dir / "decoder.int8.onnx").string(),
                                           (dir / "joiner.int8.onnx").string(), (dir / "tokens.txt").string(), 1);
  if (!engine) return engine.error();
  return RecognizerPtr(*engine);
}

// The spoken test recording at 16 kHz (empty when it cannot be read).
inline std::vector<float> tiny_model_speech() {
  return audio::load_wav_16k(tiny_model_dir() / "speech.wav", 16 << 20).value_or({});
}

}  // namespace ravlen::testing
