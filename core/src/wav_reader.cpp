/*
 * Reads WAV files into float samples. Reader::open checks the RIFF header, walks the chunks until
 * it reaches the sample data, and leaves the file position there, with the parsed format and the
 * sizes stored in the reader. The read method that fits the sample kind then pulls the data
 * through read_data in blocks. This uses up the file position, so a reader delivers its samples
 * once. Samples of several channels stay interleaved, and failures come back as error results.
 */
#include "wav_reader.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "ravlen/files.h"

namespace ravlen::audio::wav {
namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;
// The 14 bytes that follow the format tag in an extensible header's sub-format GUID.
constexpr std::array<uint8_t, 14> kGuidTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                               0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes; false at the end of the file.
bool read_exact(std::FILE* f, void* out, size_t n) { return std::fread(out, 1, n, f) == n; }

// Must be called right after the failed read, before errno can change: an I/O error gives the
// system's text, a plain end of file the caller's.
Error read_error(std::FILE* f, const char* what) {
  if (std::ferror(f)) return Error(files::errno_text(errno));
  return Error(what);
}

// Skips n bytes forward.
bool skip(std::FILE* f, uint64_t n) {
  while (n > 0) {
    // Steps of 1 GiB fit a 32-bit long. Seeking past the end of a regular file succeeds, so a
    // chunk that is cut short shows up only at the next read.
    long step = static_cast<long>(std::min<uint64_t>(n, 1u << 30));
    if (std::fseek(f, step, SEEK_CUR) != 0) return false;
    n -= static_cast<uint64_t>(step);
  }
  return true;
}

// Parses a format chunk body.
Result<Format> parse_format(const std::vector<uint8_t>& b) {
  if (b.size() < 16) return Error("format chunk too short");
  uint16_t tag = le16(&b[0]);
  Format f;
  f.channels = le16(&b[2]);
  f.rate = le32(&b[4]);
  const uint16_t block_align = le16(&b[12]);
  const uint16_t stored_bits = le16(&b[14]);
  f.bits = stored_bits;
  if (tag == kTagExtensible) {
    if (b.size() < 40 || le16(&b[16]) < 22) return Error("extensible format chunk too short");
    const uint16_t valid = le16(&b[18]);
    // The container may be wider than the real depth, as with 24 valid bits stored in 32. Zero
    // leaves the stored size in force.
    if (valid != 0) f.bits = valid;
    tag = le16(&b[24]);
    if (std::memcmp(&b[26], kGuidTail.data(), kGuidTail.size()) != 0) return Error("unknown extensible sub-format");
  }
  if (tag == kTagPcm) {
    f.kind = SampleKind::Int;
  } else if (tag == kTagFloat) {
    f.kind = SampleKind::Float;
  } else {
    return errorf("unsupported format tag {:#06x}", tag);
  }
  if (f.channels == 0) return Error("the file declares no channels");
  if (f.rate == 0 || f.rate > kMaxRate) return errorf("unsupported sample rate {} Hz", f.rate);
  if (block_align == 0 || block_align % f.channels != 0) return errorf("invalid block alignment {}", block_align);
  // Bytes per sample of one channel: a block of 6 bytes with 2 channels gives 3. The checks above
  // make this at least 1, which the divisions in read_data rely on.
  const unsigned container = block_align / f.channels;
  f.container_bytes = static_cast<uint16_t>(container);
  if (f.kind == SampleKind::Float) {
    if (f.bits != 32 || container != 4) return errorf("unsupported float sample size {} bits", f.bits);
  } else if (f.bits >= 1 && f.bits <= 32) {
    // Depths outside 1..32 are refused by the caller, which names them.
    if (container > 4 || container * 8 < f.bits) {
      return errorf("{}-bit samples do not fit {}-byte containers", f.bits, container);
    }
  }
  return f;
}

// Reserves room for n samples. A buffer of minutes of audio is backed by
// huge pages where the system allows it: filling it then takes a few hundred
// page faults instead of thousands.
void reserve_samples(std::vector<float>& out, size_t n) {
  out.reserve(n);
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t bytes = out.capacity() * sizeof(float);
  if (bytes < 4 * kHugePage) return;
  const auto start = reinterpret_cast<uintptr_t>(out.data());
  // Only huge pages that lie wholly inside the buffer are advised, so the start is rounded up and
  // the end down to 2 MiB. If the advice is refused, the buffer still works with normal pages.
  const uintptr_t first = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  const uintptr_t end = (start + bytes) & ~(uintptr_t{kHugePage} - 1);
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

Result<Reader> Reader::open(const std::filesystem::path& path, uint64_t max_bytes) {
  Reader r;
  auto fd = files::open_regular(path, max_bytes);
  // The reader's errors are causes of the caller's "open {path}", so they leave the path out.
  if (!fd) return fd.error().cause() ? *fd.error().cause() : fd.error();
  struct stat st;
  if (::fstat(*fd, &st) == 0) r.file_.reset(::fdopen(*fd, "rb"));
  if (!r.file_) {
    // Saved before close, which may change errno.
    int err = errno;
    ::close(*fd);
    return Error(files::errno_text(err), "errno:" + std::to_string(err));
  }
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  std::FILE* f = r.file_.get();
  uint8_t riff[12];
  if (!read_exact(f, riff, sizeof riff)) return read_error(f, "file too short for a RIFF header");
  if (std::memcmp(riff, "RIFF", 4) != 0) return Error("no RIFF tag");
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) return Error("no WAVE tag");
  bool have_format = false;
  for (;;) {
    uint8_t head[8];
    if (!read_exact(f, head, sizeof head)) {
      if (std::ferror(f)) return Error(files::errno_text(errno));
      return Error(have_format ? "no data chunk" : "no format chunk");
    }
    const uint32_t size = le32(head + 4);
    if (std::memcmp(head, "fmt ", 4) == 0 && !have_format) {
      // Only the first 40 bytes carry fields we use; the rest is skipped.
      std::vector<uint8_t> body(std::min<uint32_t>(size, 40));
      if (!read_exact(f, body.data(), body.size())) return read_error(f, "format chunk ends early");
      auto format = parse_format(body);
      if (!format) return format.error();
      r.format_ = *format;
      have_format = true;
      // Chunks are padded to an even length. A size of 41 reads 40 bytes, then skips 1 of body and
      // 1 of padding.
      if (!skip(f, uint64_t{size} - body.size() + (size & 1))) return Error("format chunk ends early");
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!have_format) return Error("data chunk before the format chunk");
      r.data_size_ = size;
      const long at = std::ftell(f);
      // The bytes really left in the file, which may be fewer than the header claims. The read
      // methods reserve by the smaller of the two, so a size larger than the file reserves no
      // extra memory.
      r.data_present_ = at < 0 || static_cast<uint64_t>(at) > file_size ? 0 : file_size - static_cast<uint64_t>(at);
      return r;
    } else if (!skip(f, uint64_t{size} + (size & 1))) {
      return Error("chunk ends early");
    }
  }
}

template <typename Take>
Status Reader::read_data(Take take) {
  const size_t sample_bytes = format_.container_bytes;
  // Rounds down to whole samples: 1001 bytes of 2-byte samples give 1000. The buffer holds whole
  // samples as well, so none is split between two calls of take. If the file ends sooner, the read
  // fails instead of returning a part.
  const uint64_t whole = data_size_ / sample_bytes * sample_bytes;
  std::vector<uint8_t> buf(sample_bytes * 16'384);
  uint64_t left = whole;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    if (!read_exact(file_.get(), buf.data(), n)) return read_error(file_.get(), "the data chunk ends early");
    take(buf.data(), n / sample_bytes);
    left -= n;
  }
  return {};
}

Result<std::vector<float>> Reader::read_int_scaled() {
  if (format_.kind != SampleKind::Int) return Error("not an integer file");
  if (format_.bits < 1 || format_.bits > 32) return errorf("unsupported bit depth {}", format_.bits);
  // For 16 bits this is 1/32768, so -32768 becomes -1.0 and 32767 stays just under 1.0.
  const float scale = static_cast<float>(std::ldexp(1.0, -(static_cast<int>(format_.bits) - 1)));
  // Straight into floats: a 10-minute recording is read with one buffer of its size.
  std::vector<float> out;
  reserve_samples(out, static_cast<size_t>(std::min(data_size_, data_present_) / format_.container_bytes));
  const unsigned bytes = format_.container_bytes;
  // Narrower depths sit in the upper bits of the container, so 24 bits in 4 bytes are shifted
  // right by 8. parse_format made sure that the container is wide enough, so this can't go below
  // zero.
  const unsigned shift = bytes * 8 - format_.bits;
  Status st = read_data([&](const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i, p += bytes) {
      int32_t v;
      if (bytes == 1) {
        v = static_cast<int32_t>(p[0]) - 128;  // 8-bit samples are stored unsigned
      } else {
        uint32_t u = 0;
        for (unsigned b = 0; b < bytes; ++b) u |= static_cast<uint32_t>(p[b]) << (8 * b);
        // The bytes 00 00 80 of a 24-bit sample give 0x800000, moved up to 0x80000000; the signed
        // shift back then yields -8388608.
        u <<= 32 - 8 * bytes;  // sign bit to the top
        v = static_cast<int32_t>(u) >> (32 - 8 * bytes);
      }
      out.push_back(static_cast<float>(v >> shift) * scale);
    }
  });
  if (!st) return st.error();
  return out;
}

Result<std::vector<float>> Reader::read_float() {
  if (format_.kind != SampleKind::Float) return Error("not a float file");
  std::vector<float> out;
  reserve_samples(out, static_cast<size_t>(std::min(data_size_, data_present_) / 4));
  Status st = read_data([&](const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i, p += 4) {
      uint32_t u = le32(p);
      float v;
      // Copies the bits unchanged: nothing is scaled or clamped, so values outside -1..1 and NaN
      // pass through.
      std::memcpy(&v, &u, sizeof v);
      out.push_back(v);
    }
  });
  if (!st) return st.error();
  return out;
}

}  // namespace ravlen::audio::wav
