#include <cmath>

#include "ravlen/audio.h"
#include "wav_reader.h"

namespace ravlen::audio {

Result<std::vector<float>> load_wav_16k(const std::filesystem::path& path) {
  auto reader = wav::Reader::open(path);
  if (!reader) return Error("open " + path.string(), reader.error());
  const wav::Format format = reader->format();

  auto read = format.kind == wav::SampleKind::Int ? reader->read_int_scaled() : reader->read_float();
  if (!read) return read.error();
  std::vector<float> samples = std::move(*read);

  if (format.channels >= 2) samples = downmix(samples, format.channels);
  if (format.rate == kRate) return samples;  // as resample() would give, without the copy
  return resample(samples, format.rate, kRate);
}

}  // namespace ravlen::audio
