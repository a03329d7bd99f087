#include "ravlen/audio.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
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

  // Output n's position on the input's time axis, in input samples.
  double position(uint64_t n) const { return static_cast<double>(n) / ratio; }

  // The weight of the input sample at position k for an output at position t.
  double weight(double t, int64_t k) const {
    const double d = t - static_cast<double>(k);
    const double x = d / static_cast<double>(hw);
    double w = 0;
    if (std::abs(x) < 1) {
      w = 0.42 - 0.5 * std::cos(std::numbers::pi * (x + 1)) + 0.08 * std::cos(2 * std::numbers::pi * (x + 1));
    }
    const double y = cutoff * d;
    const double s = std::abs(y) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
    return w * s;
  }
};

float normalised(double acc, double weights) {
  if (std::abs(weights) > 1e-9) return static_cast<float>(acc / weights);
  return 0.0f;
}

// A table whose weights and sums would take more than this computes every
// output's weights instead.
constexpr uint64_t kMaxTableBytes = 4u << 20;

detail::WeightTable make_table(const Kernel& k, uint32_t in_rate, uint32_t out_rate, Weights weights) {
  detail::WeightTable table;
  if (weights != Weights::reused || in_rate == out_rate || in_rate == 0 || out_rate == 0) return table;
  if (k.hw <= 0 || static_cast<uint64_t>(k.hw) > kMaxTableBytes) return table;
  const uint64_t period = out_rate / std::gcd(in_rate, out_rate);
  const uint64_t taps = 2 * static_cast<uint64_t>(k.hw);
  if (period * (taps + 2) * sizeof(double) > kMaxTableBytes) return table;
  table.period = period;
  table.taps = static_cast<size_t>(taps);
  return table;
}

// Converts the input positions [first, end) held in `input` (input[0] is
// position first) with the kernel, taking weights from `table` where it can.
class Converter {
 public:
  Converter(const Kernel& k, detail::WeightTable& table, const float* input, int64_t first, int64_t end)
      : k_(k), table_(table), input_(input), first_(first), end_(end) {}

  // Appends outputs from..to-1 to `out`.
  void produce(uint64_t from, uint64_t to, std::vector<float>& out) {
    for (uint64_t n = from; n < to; ++n) {
      const double t = k_.position(n);
      const int64_t c = to_i64(std::floor(t));
      if (!tabled(t, c)) {
        run_pending(out);
        out.push_back(direct(t, c));
        continue;
      }
      if (table_.offsets.empty()) allocate();
      const size_t phase = static_cast<size_t>(n % table_.period);
      const double offset = t - static_cast<double>(c);
      if (table_.offsets[phase] != offset) {
        // The weights of this phase may still be waited for by a pending output.
        run_pending(out);
        fill(phase, t, c, offset);
      }
      pending_[count_++] = {table_.weights.data() + phase * table_.taps, input_ + (c - k_.hw + 1 - first_),
                            table_.sums[phase]};
      if (count_ == kLanes) run_pending(out);
    }
    run_pending(out);
  }

 private:
  // Outputs computed side by side, each with its own sums in the usual order,
  // so that the additions of one need not wait for those of another.
  static constexpr size_t kLanes = 8;

  struct Pending {
    const double* weights;
    const float* input;  // the input sample under weights[0]
    double sum;
  };

  // Whether output at t (c = floor(t)) can take its weights from the table:
  // all its taps lie in the input, and t - k is exact for each of them
  // (t >= hw, t < 2^52), so that outputs with the same fractional position
  // have the very same tap distances, hence the same weights.
  bool tabled(double t, int64_t c) const {
    if (table_.period == 0 || c < k_.hw || t >= 0x1p52) return false;
    return c - k_.hw + 1 >= first_ && c + k_.hw < end_;
  }

  void allocate() {
    table_.weights.resize(static_cast<size_t>(table_.period) * table_.taps);
    table_.offsets.assign(static_cast<size_t>(table_.period), std::numeric_limits<double>::quiet_NaN());
    table_.sums.resize(static_cast<size_t>(table_.period));
  }

  void fill(size_t phase, double t, int64_t c, double offset) {
    double* w = table_.weights.data() + phase * table_.taps;
    const int64_t lo = c - k_.hw + 1;
    double sum = 0;
    for (size_t i = 0; i < table_.taps; ++i) {
      w[i] = k_.weight(t, lo + static_cast<int64_t>(i));
      sum += w[i];
    }
    table_.offsets[phase] = offset;
    table_.sums[phase] = sum;
  }

  void run_pending(std::vector<float>& out) {
    const size_t taps = table_.taps;
    if (count_ == kLanes) {
      double acc[kLanes] = {};
      for (size_t i = 0; i < taps; ++i) {
        for (size_t j = 0; j < kLanes; ++j) acc[j] += pending_[j].weights[i] * static_cast<double>(pending_[j].input[i]);
      }
      for (size_t j = 0; j < kLanes; ++j) out.push_back(normalised(acc[j], pending_[j].sum));
    } else {
      for (size_t j = 0; j < count_; ++j) {
        double acc = 0;
        for (size_t i = 0; i < taps; ++i) acc += pending_[j].weights[i] * static_cast<double>(pending_[j].input[i]);
        out.push_back(normalised(acc, pending_[j].sum));
      }
    }
    count_ = 0;
  }

  // The output at t with each tap's weight computed on the spot; taps outside
  // the input are left out.
  float direct(double t, int64_t c) const {
    const int64_t hw = k_.hw;
    int64_t lo = c > std::numeric_limits<int64_t>::min() + hw ? c - hw + 1 : std::numeric_limits<int64_t>::min();
    int64_t hi = c < std::numeric_limits<int64_t>::max() - hw ? c + hw : std::numeric_limits<int64_t>::max() - 1;
    lo = std::max({lo, first_, int64_t{0}});
    hi = std::min(hi, end_ - 1);
    double acc = 0;
    double weights = 0;
    for (int64_t k = lo; k <= hi; ++k) {
      const double weight = k_.weight(t, k);
      weights += weight;
      acc += weight * static_cast<double>(input_[k - first_]);
    }
    return normalised(acc, weights);
  }

  const Kernel& k_;
  detail::WeightTable& table_;
  const float* input_;
  int64_t first_;
  int64_t end_;
  Pending pending_[kLanes];
  size_t count_ = 0;
};

}  // namespace

Resampler::Resampler(uint32_t in_rate, uint32_t out_rate, Weights weights) : in_rate_(in_rate), out_rate_(out_rate) {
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
  table_ = make_table(k, in_rate, out_rate, weights);
}

void Resampler::produce(uint64_t from, uint64_t to, std::vector<float>& out) {
  const Kernel k{ratio_, cutoff_, hw_};
  Converter(k, table_, input_.data(), static_cast<int64_t>(base_), static_cast<int64_t>(total_input()))
      .produce(from, to, out);
}

float Resampler::output_sample(uint64_t n) {
  std::vector<float> out;
  produce(n, n + 1, out);
  return out.front();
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
  uint64_t to = next_;
  while (to_i64(std::floor(static_cast<double>(to) / ratio_)) < limit) ++to;
  out.reserve(static_cast<size_t>(to - next_));
  produce(next_, to, out);
  next_ = to;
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
  if (next_ < target) {
    out.reserve(static_cast<size_t>(std::min<uint64_t>(target - next_, 1u << 20)));
    produce(next_, target, out);
  }
  next_ = std::max(next_, target);
  return out;
}

std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate, Weights weights) {
  if (samples.empty() || from_rate == 0 || to_rate == 0) return {};
  if (from_rate == to_rate) return {samples.begin(), samples.end()};
  const Kernel k = Kernel::make(from_rate, to_rate);
  detail::WeightTable table = make_table(k, from_rate, to_rate, weights);
  const uint64_t count = to_u64(std::round(static_cast<double>(samples.size()) * k.ratio));
  std::vector<float> out;
  out.reserve(static_cast<size_t>(count));
  Converter(k, table, samples.data(), 0, static_cast<int64_t>(samples.size())).produce(0, count, out);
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
