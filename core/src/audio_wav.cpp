#include <algorithm>
#include <cmath>

#include "ravlen/audio.h"
#include "wav_reader.h"

namespace ravlen::audio {

Result<std::vector<float>> load_wav_16k(const std::filesystem::path& path, uint64_t max_bytes) {
  auto reader = wav::Reader::open(path, max_bytes);
  if (!reader) return Error("open " + path.string(), reader.error());
  const wav::Format format = reader->format();
  // A low sample rate turns a few bytes into many output samples: the result may
  // hold no more samples than a 16 kHz 16-bit mono file of max_bytes.
  const uint64_t frame_bytes = uint64_t{format.container_bytes} * format.channels;
  const uint64_t frames = std::min(reader->data_size(), reader->data_present()) / frame_bytes;
  if (frames * kRate / format.rate > max_bytes / 2)
    return Error("open " + path.string(), errorf("longer than {} s", max_bytes / 2 / kRate));

  auto read = format.kind == wav::SampleKind::Int ? reader->read_int_scaled() : reader->read_float();
  if (!read) return read.error();
  std::vector<float> samples = std::move(*read);

  if (format.channels >= 2) samples = downmix(samples, format.channels);
  if (format.rate == kRate) return samples;  // as resample() would give, without the copy
  return resample(samples, format.rate, kRate);
}

}  // namespace ravlen::audio
