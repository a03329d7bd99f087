// What segmented recognition costs on top of recognition: the same minute of
// audio and the same recogniser, once decoded whole and once through a local
// session (segmenter, buffer bookkeeping, joining). The ratio of the two is
// the session's overhead, printed as a ratio line.
//
// With RAVLEN_BENCH_MODEL_DIR naming a folder of transducer files
// (encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx, tokens.txt) the
// pair runs once more with that engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "benchmark_ratios.h"
#include "recognition/local.h"
#include "ravlen/parakeet.h"

namespace {

// A stand-in engine whose cost grows with the audio like a real one's: a few
// passes of a short filter over every sample.
class FilterRecognizer : public ravlen::Recognizer {
 public:
  ravlen::Result<std::string> transcribe(std::span<const float> samples) override {
    float acc = 0.0f;
    for (int pass = 0; pass < 8; ++pass) {
      for (size_t i = 4; i < samples.size(); ++i) {
        acc = 0.5f * acc + samples[i] * 0.3f - samples[i - 2] * 0.2f + samples[i - 4] * 0.1f;
      }
    }
    benchmark::DoNotOptimize(acc);
    return std::string("words");
  }
  std::string name() const override { return "filter"; }
};

// A minute of phrases (5 to 9 s) and pauses (0.7 s).
std::vector<float> minute_of_dictation() {
  std::vector<float> out;
  size_t phrase = 0;
  while (out.size() < 60 * 16000) {
    size_t n = static_cast<size_t>((5.0 + (phrase++ % 5)) * 16000);
    for (size_t i = 0; i < n; ++i) out.push_back(0.3f * std::sin(static_cast<float>(out.size()) * 0.05f));
    for (size_t i = 0; i < 11200; ++i) out.push_back(i % 2 ? 0.0005f : -0.0005f);
  }
  return out;
}

void BM_WholeBufferDecode(benchmark::State& state) {
  std::vector<float> audio = minute_of_dictation();
  FilterRecognizer rec;
  for (auto _ : state) benchmark::DoNotOptimize(rec.transcribe(audio));
}
BENCHMARK(BM_WholeBufferDecode)->Unit(benchmark::kMillisecond);

void BM_LocalSessionDecode(benchmark::State& state) {
  std::vector<float> audio = minute_of_dictation();
  auto rec = std::make_shared<FilterRecognizer>();
  for (auto _ : state) benchmark::DoNotOptimize(ravlen::local::transcribe_buffer(rec, audio));
}
BENCHMARK(BM_LocalSessionDecode)->Unit(benchmark::kMillisecond);

ravlen::RecognizerPtr engine_from_env() {
  const char* dir = std::getenv("RAVLEN_BENCH_MODEL_DIR");
  if (!dir || !*dir) return nullptr;
  std::filesystem::path d(dir);
  auto engine =
      ravlen::ParakeetRecognizer::create((d / "encoder.int8.onnx").string(), (d / "decoder.int8.onnx").string(),
                                         (d / "joiner.int8.onnx").string(), (d / "tokens.txt").string(), 1);
  return engine.ok() ? ravlen::RecognizerPtr(*engine) : nullptr;
}

[[maybe_unused]] const bool registered_engine = [] {
  ravlen::RecognizerPtr engine = engine_from_env();
  if (!engine) return false;
  benchmark::RegisterBenchmark("BM_EngineWholeBufferDecode", [engine](benchmark::State& state) {
    std::vector<float> audio = minute_of_dictation();
    for (auto _ : state) benchmark::DoNotOptimize(engine->transcribe(audio));
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EngineLocalSessionDecode", [engine](benchmark::State& state) {
    std::vector<float> audio = minute_of_dictation();
    for (auto _ : state) benchmark::DoNotOptimize(ravlen::local::transcribe_buffer(engine, audio));
  })->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  return ravlen::bench::run_with_ratios(
      argc, argv,
      {{"local session decode 60 s", "BM_LocalSessionDecode", "whole-buffer decode", "BM_WholeBufferDecode"},
       {"local session decode 60 s, model engine", "BM_EngineLocalSessionDecode", "whole-buffer decode",
        "BM_EngineWholeBufferDecode"}});
}
