// How fast the recorder's conversion runs: 48 kHz (and 44.1 kHz) stereo
// microphone audio, mixed to mono, resampled to 16 kHz and passed through the
// speech detector, in 100 ms blocks as the recorder does it. The resampler
// runs with the weights it keeps per phase and, as the reference, with the
// weights computed for every output sample; the ratio lines compare their CPU
// time per second of audio.
//
// Counters: "x_realtime" is seconds of audio per second of CPU; "cpu_per_audio_s"
// is the CPU time (in seconds) one second of audio costs. scripts/bench leaves
// out the one-hour runs, which take minutes; by hand:
//   build/bench/audio_bench --benchmark_filter=/3600/
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "benchmark_ratios.h"
#include "ravlen/audio.h"
#include "capture/vad.h"

namespace {

using ravlen::audio::Weights;

constexpr uint32_t kInRate = 48'000;

// Ten seconds of speech-like stereo audio (tone bursts in noise) at `rate`,
// played in a loop.
const std::vector<float>& source(uint32_t rate = kInRate) {
  static std::map<uint32_t, std::vector<float>> made;
  auto [it, fresh] = made.try_emplace(rate);
  if (fresh) {
    std::vector<float>& v = it->second;
    v.resize(size_t{rate} * 10 * 2);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0, 0.003f);
    for (size_t f = 0; f < v.size() / 2; ++f) {
      const double t = static_cast<double>(f) / rate;
      const bool voiced = std::fmod(t, 0.8) < 0.5;
      const float s = voiced ? static_cast<float>(0.2 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 900 * t))
                             : 0.0f;
      v[2 * f] = s + noise(rng);
      v[2 * f + 1] = s * 0.8f + noise(rng);
    }
  }
  return it->second;
}

// Hands `each` the stereo source at `rate` in 100 ms blocks, state.range(0)
// seconds per iteration.
template <typename Each>
void run(benchmark::State& state, Each each, uint32_t rate = kInRate) {
  const auto seconds = static_cast<size_t>(state.range(0));
  const std::vector<float>& src = source(rate);
  const size_t block_frames = rate / 10;
  const size_t blocks_in_source = src.size() / (2 * block_frames);
  for (auto _ : state) {
    for (size_t b = 0; b < seconds * 10; ++b) {
      const size_t at = (b % blocks_in_source) * 2 * block_frames;
      each(std::span<const float>(src.data() + at, 2 * block_frames));
    }
  }
  const double audio_s = static_cast<double>(seconds) * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
  state.counters["cpu_per_audio_s"] =
      benchmark::Counter(audio_s, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void resampler(benchmark::State& state, uint32_t rate, Weights weights) {
  ravlen::audio::Resampler r(rate, ravlen::audio::kRate, weights);
  size_t out = 0;
  run(state, [&](std::span<const float> stereo) { out += r.push(ravlen::audio::downmix(stereo, 2)).size(); }, rate);
  benchmark::DoNotOptimize(out);
}

void BM_Resampler(benchmark::State& state) { resampler(state, kInRate, Weights::reused); }
void BM_ResamplerPerSample(benchmark::State& state) { resampler(state, kInRate, Weights::per_sample); }
void BM_Resampler44k(benchmark::State& state) { resampler(state, 44'100, Weights::reused); }
void BM_Resampler44kPerSample(benchmark::State& state) { resampler(state, 44'100, Weights::per_sample); }

void BM_Detector(benchmark::State& state) {
  // The detector sees what the resampler gives: 1,600 samples per 100 ms block.
  const std::vector<float> mono16k =
      ravlen::audio::resample(ravlen::audio::downmix(source(), 2), kInRate, ravlen::audio::kRate);
  const size_t blocks = mono16k.size() / 1'600;
  ravlen::vad::SpeechState vad;
  size_t n = 0;
  run(state, [&](std::span<const float>) {
    vad.push(std::span<const float>(mono16k).subspan((n++ % blocks) * 1'600, 1'600));
  });
  benchmark::DoNotOptimize(vad.samples_seen);
}

void BM_ResamplerAndDetector(benchmark::State& state) {
  ravlen::audio::Resampler r(kInRate, ravlen::audio::kRate);
  ravlen::vad::SpeechState vad;
  run(state, [&](std::span<const float> stereo) { vad.push(r.push(ravlen::audio::downmix(stereo, 2))); });
  benchmark::DoNotOptimize(vad.samples_seen);
}

BENCHMARK(BM_Resampler)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResamplerPerSample)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Resampler44k)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Resampler44kPerSample)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Detector)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ResamplerAndDetector)->Arg(60)->Arg(3600)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return ravlen::bench::run_with_ratios(
      argc, argv,
      {{"resampler 48 kHz stereo, CPU per audio second", "BM_Resampler/60/iterations:1", "per-sample weights",
        "BM_ResamplerPerSample/60/iterations:1", "cpu_per_audio_s"},
       {"resampler 44.1 kHz stereo, CPU per audio second", "BM_Resampler44k/60/iterations:1", "per-sample weights",
        "BM_Resampler44kPerSample/60/iterations:1", "cpu_per_audio_s"}});
}
