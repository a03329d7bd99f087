/*
 * Checks the WAV code byte by byte: the header, the conversion of float samples to 16 bits, the
 * sink that appends them to a file, and the repair that rewrites a header from the file's length.
 * A sink starts its file with a header for zero bytes of audio, and the repair later derives the
 * sizes from what is really there. Most checks read the file back from disk, and a lowered file
 * size limit stands in for a full disk.
 */
#include "history/history_wav.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>

#include "ravlen/files.h"
#include "test_support.h"

namespace ravlen::history {
namespace {

std::string read_all(const std::filesystem::path& p) { return files::read_file(p, 1 << 24).value(); }

// Samples are two bytes, low byte first, right after the header. The cast restores the sign: bytes
// 01 80 give 0x8001, which becomes -32,767.
int16_t sample_at(const std::string& bytes, size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + kWavHeaderSize + 2 * i);
  return static_cast<int16_t>(p[0] | (p[1] << 8));
}

TEST(WavHeader, CanonicalLayout) {
  // Six data bytes give a RIFF size of 42, which is 36 header bytes after that field plus 6. The
  // rate 0x3e80 is 16,000, and 0x7d00 is 32,000 bytes a second for one channel of 16-bit samples.
  auto h = wav_header(6);
  const uint8_t want[44] = {'R', 'I', 'F', 'F', 42, 0, 0, 0,    'W', 'A', 'V', 'E', 'f', 'm', 't',
                            ' ', 16,  0,   0,   0,   1, 0, 1,    0,   0x80, 0x3e, 0, 0, 0x00, 0x7d,
                            0,   0,   2,   0,   16,  0, 'd', 'a', 't', 'a', 6,    0, 0, 0};
  EXPECT_EQ(std::memcmp(h.data(), want, 44), 0);
}

TEST(WavSample, ConversionTo16Bits) {
  struct Case {
    float in;
    int16_t out;
  };
  // The scale is 32,767 on both sides, so -1 does not reach -32,768. Values beyond 1 are clamped
  // and NaN becomes silence. 0.5 gives 16,383.5, which must round to 16,384 and not be cut to
  // 16,383.
  for (Case c : {Case{0, 0}, {1, 32'767}, {-1, -32'767}, {4, 32'767}, {-4, -32'767}, {0.5f, 16'384},
                 {-0.5f, -16'384}, {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), 32'767}, {-std::numeric_limits<float>::infinity(), -32'767}}) {
    EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
  }
}

TEST(WavSink, CreatesAPrivateFileWithTheRecordingHeader) {
  testing::TempDir dir;
  auto path = dir / "1.wav";
  // The old file is longer than a header and readable by others, so both the truncation and the
  // change of mode to 0600 show.
  ASSERT_TRUE(files::write_atomic(path, std::string(500, 'x'), 0644).ok());  // an old file is truncated
  auto sink = WavSink::create(path);
  ASSERT_TRUE(sink.ok()) << sink.error().text();
  EXPECT_EQ(sink->samples_written(), 0u);
  auto h = wav_header(0);
  EXPECT_EQ(read_all(path), std::string(h.begin(), h.end()));
  // 0x24 is 36, the RIFF size with no audio. The explicit length is needed because the text
  // contains zero bytes.
  EXPECT_EQ(read_all(path).substr(4, 4), std::string("\x24\0\0\0", 4));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WavSink, AppendsPcmAndCountsSamples) {
  testing::TempDir dir;
  auto path = dir / "2.wav";
  {
    auto sink = WavSink::create(path);
    ASSERT_TRUE(sink.ok());
    sink->append_samples(std::vector<float>{0.5f, -1.f});
    sink->append_samples({});
    sink->append_samples(std::vector<float>{1.f});
    EXPECT_EQ(sink->samples_written(), 3u);
    // The count and the open file move along with the sink, so the next sample is the fourth. The
    // block ends before the file is read back, so that both sinks are destroyed by then.
    WavSink moved = std::move(*sink);
    moved.append_samples(std::vector<float>{0.25f});
    EXPECT_EQ(moved.samples_written(), 4u);
  }
  std::string bytes = read_all(path);
  ASSERT_EQ(bytes.size(), kWavHeaderSize + 8);
  EXPECT_EQ(sample_at(bytes, 0), 16'384);
  EXPECT_EQ(sample_at(bytes, 1), -32'767);
  EXPECT_EQ(sample_at(bytes, 2), 32'767);
  EXPECT_EQ(sample_at(bytes, 3), 8'192);
}

TEST(WavSink, CreationFailuresAreReported) {
  testing::TempDir dir;
  auto missing = WavSink::create(dir / "no-such-folder" / "x.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "write " + (dir / "no-such-folder" / "x.wav").string());
  // A device is never written to, even one that would take the bytes.
  auto device = WavSink::create("/dev/full");
  ASSERT_FALSE(device.ok());
  // The refusal names the kind of file, so it comes from a check and not from the write error this
  // device would give.
  EXPECT_EQ(device.error().text(), "write /dev/full: not a regular file");
  // No room for the header: the error, and no empty file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG. By default the signal would end
  // the test process.
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = kWavHeaderSize - 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = WavSink::create(dir / "4.wav");
  // The limit applies to the whole process, so it is restored before the checks, where a failed
  // ASSERT would leave the test early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().text(), "write " + (dir / "4.wav").string() + ": File too large");
  EXPECT_FALSE(std::filesystem::exists(dir / "4.wav"));
}

TEST(WavSink, AFailedWriteLeavesTheCountAlone) {
  testing::TempDir dir;
  auto sink = WavSink::create(dir / "3.wav");
  ASSERT_TRUE(sink.ok());
  sink->append_samples(std::vector<float>(10, 0.1f));
  // Limit the file size so that the next write fails part-way (EFBIG).
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // The file holds 44 + 20 bytes and the next ten samples need 20 more, but only 10 fit below this
  // limit. The write therefore stops half-way and none of the ten may be counted.
  small.rlim_cur = kWavHeaderSize + 30;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  sink->append_samples(std::vector<float>(10, 0.1f));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(sink->samples_written(), 10u);
  ASSERT_TRUE(sink->write_error().has_value());
  EXPECT_EQ(sink->write_error()->text(), "write " + (dir / "3.wav").string() + ": File too large");
  // An earlier failure does not shut the sink: once there is room, appending and counting go on
  // from 10.
  sink->append_samples(std::vector<float>(2, 0.1f));
  EXPECT_EQ(sink->samples_written(), 12u);
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
  // The top byte is widened first, because shifting a value of 0x80 or more by 24 does not fit in
  // an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST(WavRepair, SizesFollowTheFileLength) {
  struct Case {
    size_t length;
    uint32_t data_field;
    uint64_t samples;
  };
  testing::TempDir dir;
  // A stray last byte is not counted: 45 bytes hold no whole sample, and 44 + 7 hold three in 6
  // bytes. The filler leaves no valid header, so the whole header has to be written anew.
  for (Case c : {Case{0, 0, 0}, {40, 0, 0}, {44, 0, 0}, {45, 0, 0}, {44 + 7, 6, 3}, {44 + 32'000, 32'000, 16'000}}) {
    auto path = dir / "r.wav";
    ASSERT_TRUE(files::write_atomic(path, std::string(c.length, '\x7f')).ok());
    auto samples = repair_wav_header(path);
    ASSERT_TRUE(samples.ok()) << c.length << ": " << samples.error().text();
    EXPECT_EQ(*samples, c.samples) << c.length;
    std::string bytes = read_all(path);
    // Never truncated; short files grow to a whole header.
    ASSERT_EQ(bytes.size(), std::max(c.length, kWavHeaderSize)) << c.length;
    auto h = wav_header(c.data_field);
    EXPECT_EQ(bytes.substr(0, kWavHeaderSize), std::string(h.begin(), h.end())) << c.length;
    EXPECT_EQ(u32_at(bytes, 4), c.data_field + 36) << c.length;
  }
}

TEST(WavRepair, HugeFilesCapTheSizeFields) {
  testing::TempDir dir;
  auto path = dir / "big.wav";
  ASSERT_TRUE(files::write_atomic(path, "").ok());
  std::filesystem::resize_file(path, kWavHeaderSize + 5'000'000'000ull);  // sparse
  auto samples = repair_wav_header(path);
  ASSERT_TRUE(samples.ok());
  // The sample count comes from the true length, 5,000,000,000 / 2, and is not capped. The data
  // field stops at 4,294,967,259 so that adding 36 for the RIFF field gives exactly the 32-bit
  // maximum.
  EXPECT_EQ(*samples, 2'500'000'000ull);
  // Only the header is read, since read_all would have to take in a file of 5 GB.
  std::string head(kWavHeaderSize, '\0');
  std::ifstream(path, std::ios::binary).read(head.data(), kWavHeaderSize);
  EXPECT_EQ(u32_at(head, 40), 4'294'967'259u);
  EXPECT_EQ(u32_at(head, 4), 4'294'967'295u);
}

TEST(WavRepair, MissingOrOddFilesAreErrors) {
  testing::TempDir dir;
  EXPECT_FALSE(repair_wav_header(dir / "none.wav").ok());
  // The repair must not create the file it failed to find.
  EXPECT_FALSE(std::filesystem::exists(dir / "none.wav"));
  std::filesystem::create_directory(dir / "d.wav");
  EXPECT_FALSE(repair_wav_header(dir / "d.wav").ok());
  // Opening a FIFO for writing alone normally waits for a reader, and here there is none.
  ASSERT_EQ(::mkfifo((dir / "f.wav").c_str(), 0600), 0);
  EXPECT_FALSE(repair_wav_header(dir / "f.wav").ok());  // and does not block
  // A link is not repaired through: the file it names keeps its first bytes.
  std::ofstream(dir / "outside.txt") << std::string(100, 'o');
  std::filesystem::create_symlink(dir / "outside.txt", dir / "l.wav");
  auto linked = repair_wav_header(dir / "l.wav");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().text(), "write " + (dir / "l.wav").string() + ": a link, not a regular file");
  EXPECT_EQ(*files::read_file(dir / "outside.txt", 1000), std::string(100, 'o'));
}

}  // namespace
}  // namespace ravlen::history
