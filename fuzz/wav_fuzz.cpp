// The WAV reader behind history playback and re-recognition, through the
// same path a file in the Recordings folder takes: the bytes are a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "ravlen/audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ravlen;
  // One in-memory file for the whole run, rewritten for every input.
  static const int fd = memfd_create("wav", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  // The limit of a history recording, scaled to the inputs libFuzzer makes.
  constexpr uint64_t kMaxBytes = 1 << 20;
  auto samples = audio::load_wav_16k(path, kMaxBytes);
  if (samples) FUZZ_CHECK(samples->size() <= kMaxBytes / 2);
  return 0;
}
