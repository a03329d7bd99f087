#pragma once
// The local engine: a NeMo Parakeet transducer run through sherpa-onnx's
// offline recogniser.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ravlen/model.h"
#include "ravlen/recognizer.h"
#include "ravlen/sherpa_onnx_c.h"

namespace ravlen {

class ParakeetRecognizer final : public Recognizer {
 public:
  static constexpr int kSampleRate = 16000;

  // Loads the model files of `manifest` ("encoder.int8.onnx", "decoder.int8.onnx",
  // "joiner.int8.onnx", "tokens.txt") from the folder. Fails with "model
  // files missing in {folder}" when any is missing or of the wrong size.
  static Result<std::shared_ptr<ParakeetRecognizer>> load(const std::filesystem::path& folder, unsigned threads,
                                                          const model::ModelSpec& manifest = model::builtin_manifest());
  // Creates the recogniser from the four files; threads 0 counts as 1.
  static Result<std::shared_ptr<ParakeetRecognizer>> create(const std::string& encoder, const std::string& decoder,
                                                            const std::string& joiner, const std::string& tokens,
                                                            unsigned threads);

  ~ParakeetRecognizer() override;
  ParakeetRecognizer(const ParakeetRecognizer&) = delete;
  ParakeetRecognizer& operator=(const ParakeetRecognizer&) = delete;

  Result<std::string> transcribe(std::span<const float> samples) override;
  std::string name() const override { return "parakeet-local"; }

  // The configuration record create() passes to the library. The texts point
  // into the arguments, which must outlive the record.
  static sherpa::RecognizerConfig make_config(const std::string& encoder, const std::string& decoder,
                                              const std::string& joiner, const std::string& tokens, unsigned threads);
  // Shorter inputs are padded with zeros to one second; longer ones are kept.
  static std::vector<float> pad_to_one_second(std::span<const float> samples);
  // "<unk>" becomes a blank, runs of white space become one blank, both ends trimmed.
  static std::string clean_text(std::string_view text);

 private:
  explicit ParakeetRecognizer(const sherpa::Recognizer* handle) : handle_(handle) {}
  const sherpa::Recognizer* handle_;
};

}  // namespace ravlen
