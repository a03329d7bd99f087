#pragma once
// The audio file of a history entry: "{id}.wav", mono 16-bit PCM at 16 kHz
// behind the canonical 44-byte RIFF header. While a recording runs the header
// says 36 and 0; the sizes are set when the recording is finished or repaired.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "ravlen/error.h"

namespace ravlen::history {

inline constexpr size_t kWavHeaderSize = 44;

// The header for `data_size` bytes of samples (RIFF size = data_size + 36).
std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t data_size);

// Sets the header's sizes from the file's length, after a recording ends or
// after a crash cut it short: data = length - 44 (0 below 44), its size field
// rounded down to whole samples and capped so that the RIFF size still fits.
// The file is neither created nor truncated. Gives data / 2, the number of
// samples the file holds.
Result<uint64_t> repair_wav_header(const std::filesystem::path& path);

// A float sample as 16-bit PCM: clamped to -1..1, times 32767, rounded half
// away from zero; NaN gives 0.
int16_t to_pcm16(float x);

// The open WAV file of a recording and the number of samples written to it.
// Move-only; destroying it closes the file.
class WavSink {
 public:
  // Creates (or truncates) the file, readable by its owner only, and writes
  // the header with sizes 36 and 0. Only a regular file is written: a link, a
  // pipe or a folder in its place is an error and stays as it is. When the
  // header cannot be written the file is removed again.
  static Result<WavSink> create(const std::filesystem::path& path);
  // A sink for a recording whose file could not be made: it writes nothing
  // and keeps the reason as its write error.
  static WavSink unopened(std::filesystem::path path, Error why);

  WavSink(WavSink&& other) noexcept;
  WavSink& operator=(WavSink&& other) noexcept;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;
  ~WavSink();

  // Appends the samples as 16-bit PCM in one write (resumed when the system
  // interrupts it). Only a complete write advances the count; a failure is
  // kept as the write error (the first one), since the recording itself goes
  // on without the file.
  void append_samples(std::span<const float> samples);
  // The first write that failed (a full disk), if any.
  const std::optional<Error>& write_error() const { return error_; }

  uint64_t samples_written() const { return count_; }
  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes the file now (the destructor does it otherwise).
  void close();

 private:
  WavSink(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;
  uint64_t count_ = 0;
  std::filesystem::path path_;
  std::optional<Error> error_;
};

}  // namespace ravlen::history
