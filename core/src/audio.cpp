#include "ravlen/audio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ravlen::audio {
namespace {

// Input kept behind the filter window before the buffer is trimmed.
constexpr uint64_t kTrimSlack = 32'768;

int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

uint64_t to_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

struct Kernel {
  double ratio;
  double cutoff;
  int64_t hw;

  static Kernel make(uint32_t in_rate, uint32_t out_rate) {
    Kernel k;
    k.ratio = static_cast<double>(out_rate) / static_cast<double>(in_rate);
    k.cutoff = std::min(k.ratio, 1.0) * 0.95;
    k.hw = to_i64(std::ceil(16.0 / k.cutoff));
    return k;
  }

  // Output sample n over input positions [first, end): input(k) gives the
  // sample at stream position k.
  template <typename Input>
  float at(uint64_t n, int64_t first, int64_t end, const Input& input) const {
    const double t = static_cast<double>(n) / ratio;
    const int64_t c = to_i64(std::floor(t));
    const double hwd = static_cast<double>(hw);
    int64_t lo = c > std::numeric_limits<int64_t>::min() + hw ? c - hw + 1 : std::numeric_limits<int64_t>::min();
    int64_t hi = c < std::numeric_limits<int64_t>::max() - hw ? c + hw : std::numeric_limits<int64_t>::max() - 1;
    lo = std::max({lo, first, int64_t{0}});
    hi = std::min(hi, end - 1);
    double acc = 0;
    double weights = 0;
    for (int64_t k = lo; k <= hi; ++k) {
      const double d = t - static_cast<double>(k);
      const double x = d / hwd;
      double w = 0;
      if (std::abs(x) < 1) {
        w = 0.42 - 0.5 * std::cos(std::numbers::pi * (x + 1)) + 0.08 * std::cos(2 * std::numbers::pi * (x + 1));
      }
      const double y = cutoff * d;
      const double s = std::abs(y) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
      const double weight = w * s;
      weights += weight;
      acc += weight * static_cast<double>(input(k));
    }
    if (std::abs(weights) > 1e-9) return static_cast<float>(acc / weights);
    return 0.0f;
  }
};

}  // namespace

Resampler::Resampler(uint32_t in_rate, uint32_t out_rate) : in_rate_(in_rate), out_rate_(out_rate) {
  if (dead()) {
    ratio_ = 1;
    cutoff_ = 0.95;
    hw_ = 0;
    return;
  }
  Kernel k = Kernel::make(in_rate, out_rate);
  ratio_ = k.ratio;
  cutoff_ = k.cutoff;
  hw_ = k.hw;
}

float Resampler::output_sample(uint64_t n) const {
  Kernel k{ratio_, cutoff_, hw_};
  const int64_t first = static_cast<int64_t>(base_);
  const int64_t end = static_cast<int64_t>(total_input());
  return k.at(n, first, end, [&](int64_t pos) { return input_[static_cast<size_t>(pos - first)]; });
}

std::vector<float> Resampler::push(std::span<const float> block) {
  std::vector<float> out;
  if (dead()) return out;
  input_.insert(input_.end(), block.begin(), block.end());
  if (passthrough()) {
    out.swap(input_);
    base_ += out.size();
    next_ = base_;
    return out;
  }
  const int64_t limit = static_cast<int64_t>(total_input()) - hw_;
  while (to_i64(std::floor(static_cast<double>(next_) / ratio_)) < limit) {
    out.push_back(output_sample(next_));
    ++next_;
  }
  // Drop input that no later output can reach, but only in large steps.
  const int64_t m = to_i64(std::floor(static_cast<double>(next_) / ratio_));
  const int64_t trim = std::max<int64_t>(m - hw_ - 1, 0);
  if (static_cast<uint64_t>(trim) > base_ + kTrimSlack) {
    const uint64_t drop = std::min<uint64_t>(static_cast<uint64_t>(trim) - base_, input_.size());
    input_.erase(input_.begin(), input_.begin() + static_cast<ptrdiff_t>(drop));
    base_ += drop;
  }
  return out;
}

std::vector<float> Resampler::flush() {
  if (dead()) return {};
  if (passthrough()) return push({});
  const uint64_t target = to_u64(std::round(static_cast<double>(total_input()) * ratio_));
  std::vector<float> out;
  if (next_ < target) out.reserve(static_cast<size_t>(std::min<uint64_t>(target - next_, 1u << 20)));
  for (uint64_t i = next_; i < target; ++i) out.push_back(output_sample(i));
  next_ = std::max(next_, target);
  return out;
}

std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate) {
  if (samples.empty() || from_rate == 0 || to_rate == 0) return {};
  if (from_rate == to_rate) return {samples.begin(), samples.end()};
  Kernel k = Kernel::make(from_rate, to_rate);
  const uint64_t count = to_u64(std::round(static_cast<double>(samples.size()) * k.ratio));
  std::vector<float> out;
  out.reserve(static_cast<size_t>(count));
  const int64_t end = static_cast<int64_t>(samples.size());
  for (uint64_t i = 0; i < count; ++i) {
    out.push_back(k.at(i, 0, end, [&](int64_t pos) { return samples[static_cast<size_t>(pos)]; }));
  }
  return out;
}

std::vector<float> downmix(std::span<const float> samples, uint16_t channels) {
  const size_t c = std::max<size_t>(channels, 1);
  std::vector<float> out;
  out.reserve((samples.size() + c - 1) / c);
  for (size_t j = 0; j < samples.size(); j += c) {
    const size_t n = std::min(c, samples.size() - j);
    float sum = 0;
    for (size_t i = 0; i < n; ++i) sum += samples[j + i];
    out.push_back(sum / static_cast<float>(n));
  }
  return out;
}

}  // namespace ravlen::audio
