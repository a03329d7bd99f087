#pragma once
// Audio conversion into the program's buffer convention: mono 32-bit float
// samples at 16,000 Hz.
//
// One kernel serves both converters: a windowed-sinc low-pass filter (Blackman
// window) whose cut-off follows the conversion ratio, normalised by the sum of
// its weights so that the gain stays 1 next to the ends of the input too.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "ravlen/error.h"

namespace ravlen::audio {

inline constexpr uint32_t kRate = 16'000;

// How the conversion gets its filter weights: `reused` keeps them per phase
// (above), `per_sample` computes them for every output sample. The output is
// the same; `per_sample` is the reference that tests and benchmarks compare with.
enum class Weights { reused, per_sample };

namespace detail {
// The weights kept per phase: `period` phases of `taps` weights each, built on
// first use. `offsets` holds, per phase, the fractional position the stored
// weights were computed for (NaN while none are); `sums` their sums.
struct WeightTable {
  uint64_t period = 0;  // 0: no table, every output computes its weights
  size_t taps = 0;
  std::vector<double> weights;
  std::vector<double> offsets;
  std::vector<double> sums;
};
}  // namespace detail

// A streaming converter from one rate to another. Push blocks of input in
// order, then flush once at the end; the whole stream yields
// round(total input x out_rate / in_rate) samples. A rate of 0 on either side
// gives no output at all.
class Resampler {
 public:
  Resampler(uint32_t in_rate, uint32_t out_rate, Weights weights = Weights::reused);

  // The output samples that became complete with this block (possibly none).
  std::vector<float> push(std::span<const float> block);
  // The output samples that remain up to the end of the input.
  std::vector<float> flush();

  // Output sample n computed from the buffered input.
  float output_sample(uint64_t n);

  uint32_t in_rate() const { return in_rate_; }
  uint32_t out_rate() const { return out_rate_; }
  // Half-width of the filter in input samples.
  int64_t half_width() const { return hw_; }
  // Input samples buffered now (for tests and benchmarks).
  size_t buffered() const { return input_.size(); }
  // Phases whose weights are kept; 0 when every output computes its own.
  uint64_t weight_phases() const { return table_.period; }

 private:
  // Appends output samples from..to-1 to `out`.
  void produce(uint64_t from, uint64_t to, std::vector<float>& out);
  bool passthrough() const { return in_rate_ == out_rate_; }
  bool dead() const { return in_rate_ == 0 || out_rate_ == 0; }
  uint64_t total_input() const { return base_ + input_.size(); }

  std::vector<float> input_;
  uint64_t base_ = 0;  // stream position of input_[0]
  uint64_t next_ = 0;  // number of the next output sample
  uint32_t in_rate_;
  uint32_t out_rate_;
  double ratio_;
  double cutoff_;
  int64_t hw_;
  detail::WeightTable table_;
};

// The same conversion on a whole buffer.
std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate,
                            Weights weights = Weights::reused);

// Mixes interleaved samples of `channels` channels (at least 1) down to mono;
// a last, shorter frame is the mean of the samples it has.
std::vector<float> downmix(std::span<const float> samples, uint16_t channels);

// Reads a WAV file (integer PCM of 1 to 32 bits, 32-bit float, plain or
// extensible header) as 16 kHz mono floats. The file must be a regular file of
// at most `max_bytes` bytes whose audio lasts no longer than a 16 kHz 16-bit
// mono file of that size.
Result<std::vector<float>> load_wav_16k(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace ravlen::audio
