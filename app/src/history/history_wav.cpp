/*
 * Writes a recording as a WAV file that stays repairable at any moment. WavSink puts down a header
 * with no data length and then only appends samples; repair_wav_header later opens the file anew
 * and derives the sizes from its length. A recording cut short therefore needs no other record of
 * how much was written.
 */
#include "history/history_wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

#include "ravlen/files.h"

namespace ravlen::history {
namespace {

// WAV fields are little-endian; writing byte by byte gives that order on any machine, so 0x1234
// becomes 34 12.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Writes all of data; false on any error but an interruption.
bool write_all(int fd, const uint8_t* data, size_t size, int* err) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    // A write may take only part of the buffer; the loop goes on from where it stopped.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t data_size) {
  std::array<uint8_t, kWavHeaderSize> h{};
  uint8_t* p = h.data();
  std::copy_n("RIFF", 4, p);
  // The RIFF size leaves out its own 8 bytes of tag and size, hence 44 - 8 = 36 more than the
  // data: 32,000 bytes of samples give 32,036.
  put32(p + 4, data_size + 36);
  std::copy_n("WAVE", 4, p + 8);
  std::copy_n("fmt ", 4, p + 12);
  put32(p + 16, 16);      // format chunk length
  put16(p + 20, 1);       // PCM
  put16(p + 22, 1);       // mono
  put32(p + 24, 16'000);  // sample rate
  put32(p + 28, 32'000);  // bytes per second
  put16(p + 32, 2);       // bytes per frame
  put16(p + 34, 16);      // bits per sample
  std::copy_n("data", 4, p + 36);
  put32(p + 40, data_size);
  return h;
}

Result<uint64_t> repair_wav_header(const std::filesystem::path& path) {
  // Never created, never through a link, never a pipe or a device.
  auto fd = files::open_for_write(path, 0);
  if (!fd) return fd.error();
  struct stat st;
  if (::fstat(*fd, &st) != 0) {
    int err = errno;
    ::close(*fd);
    return files::os_error("stat " + path.string(), err);
  }
  uint64_t length = static_cast<uint64_t>(st.st_size);
  // The lengths are unsigned, so subtracting from a file shorter than the header would wrap to a
  // huge size.
  uint64_t data = length < kWavHeaderSize ? 0 : length - kWavHeaderSize;
  constexpr uint64_t kMaxDataField = 0xFFFF'FFFFull - 36;
  // A file of 1,045 bytes has 1,001 bytes of data: the field says 1,000 and the result is 500
  // samples.
  auto header = wav_header(static_cast<uint32_t>(std::min(data & ~uint64_t{1}, kMaxDataField)));
  // Opened without O_APPEND, so the header goes over the first 44 bytes.
  int err = 0;
  if (!write_all(*fd, header.data(), header.size(), &err)) {
    ::close(*fd);
    return files::os_error("write " + path.string(), err);
  }
  if (::close(*fd) != 0 && errno != EINTR) return files::os_error("close " + path.string(), errno);
  return data / 2;
}

int16_t to_pcm16(float x) {
  // clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(x)) return 0;
  // 0.5 becomes 16,383.5 and rounds to 16,384; -1 gives -32,767, so the scale is symmetric.
  double v = std::round(std::clamp(static_cast<double>(x), -1.0, 1.0) * 32'767.0);
  return static_cast<int16_t>(std::clamp(v, -32'768.0, 32'767.0));
}

Result<WavSink> WavSink::create(const std::filesystem::path& path) {
  auto fd = files::open_for_write(path, O_CREAT | O_TRUNC | O_APPEND);
  if (!fd) return fd.error();
  // A file left from before keeps its old mode through the truncation; recordings stay private.
  struct stat st;
  if (::fstat(*fd, &st) == 0 && (st.st_mode & 0777) != files::kPrivateFile) (void)::fchmod(*fd, files::kPrivateFile);
  auto header = wav_header(0);
  int err = 0;
  if (!write_all(*fd, header.data(), header.size(), &err)) {
    // Nothing of a recording is in it yet: no empty file stays behind.
    ::close(*fd);
    ::unlink(path.c_str());
    return files::os_error("write " + path.string(), err);
  }
  return WavSink(*fd, path);
}

WavSink WavSink::unopened(std::filesystem::path path, Error why) {
  WavSink sink(-1, std::move(path));
  sink.error_ = std::move(why);
  return sink;
}

WavSink::WavSink(WavSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      count_(other.count_),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

WavSink& WavSink::operator=(WavSink&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed first, or its descriptor would leak.
    close();
    fd_ = std::exchange(other.fd_, -1);
    count_ = other.count_;
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

WavSink::~WavSink() { close(); }

void WavSink::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close, such as the destructor's, do nothing.
  fd_ = -1;
}

void WavSink::append_samples(std::span<const float> samples) {
  if (fd_ < 0 || samples.empty()) return;
  std::vector<uint8_t> buf(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) put16(&buf[2 * i], static_cast<uint16_t>(to_pcm16(samples[i])));
  int err = 0;
  if (write_all(fd_, buf.data(), buf.size(), &err)) {
    // A failed write may still have left some bytes in the file. They are missing from this count,
    // while repair_wav_header, going by length, includes them. The sink stays open, so later
    // samples are still tried.
    count_ += samples.size();
  } else if (!error_) {
    error_ = files::os_error("write " + path_.string(), err);
  }
}

}  // namespace ravlen::history
