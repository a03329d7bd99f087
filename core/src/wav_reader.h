#pragma once
// A small RIFF/WAVE reader: integer PCM (1 to 32 valid bits in containers of
// 1 to 4 bytes), 32-bit IEEE float, and the extensible header for both.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "ravlen/error.h"

namespace ravlen::audio::wav {

enum class SampleKind { Int, Float };

// Rates above this are refused: the resampling kernel would grow without bound.
inline constexpr uint32_t kMaxRate = 768'000;

struct Format {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;             // valid bits per sample
  SampleKind kind = SampleKind::Int;
  uint16_t container_bytes = 0;  // bytes each sample occupies in the data chunk
};

class Reader {
 public:
  // Opens the file, a regular file of at most `max_bytes` bytes, and parses
  // everything up to the start of the data chunk.
  static Result<Reader> open(const std::filesystem::path& path, uint64_t max_bytes);

  const Format& format() const { return format_; }
  // The size the data chunk declares, and the bytes the file holds after its start.
  uint64_t data_size() const { return data_size_; }
  uint64_t data_present() const { return data_present_; }

  // Every sample of the data chunk, interleaved, as floats. Integer samples
  // are taken at their valid-bit scale (8-bit files, stored unsigned, as
  // byte - 128) and divided by 2^(bits - 1); reading the wrong kind, or data
  // that ends early, is an error.
  Result<std::vector<float>> read_int_scaled();
  Result<std::vector<float>> read_float();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // Feeds the data chunk to `take` in runs of whole samples.
  template <typename Take>
  Status read_data(Take take);

  std::unique_ptr<std::FILE, Closer> file_;
  Format format_;
  uint64_t data_size_ = 0;
  uint64_t data_present_ = 0;
};

}  // namespace ravlen::audio::wav
