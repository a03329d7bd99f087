/*
 * Checks the conversion of audio to mono samples at 16 kHz, from the resampling arithmetic up to
 * whole WAV files. The resampler tests push a signal through in blocks, flush it and compare the
 * joined output with one conversion of the whole buffer, in places bit for bit. The WAV tests
 * describe a file as a WavSpec, turn it into bytes, write these to a temporary folder and compare
 * the samples or the error text that loading gives. Random input uses fixed seeds, so a failure
 * repeats.
 */
#include "ravlen/audio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

#include "test_support.h"

namespace ravlen::audio {
namespace {

std::vector<float> sine(double freq, uint32_t rate, size_t n, double amp = 0.5) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return v;
}

// The sum is kept in double so that long inputs lose little precision. An empty span gives 0
// instead of a division by zero.
double rms(std::span<const float> v) {
  double s = 0;
  for (float x : v) s += double{x} * x;
  return v.empty() ? 0 : std::sqrt(s / v.size());
}

// The widths are 17 times the ratio of input to output rate, rounded up: 44,100 / 16,000 x 17 =
// 46.9 gives 47. Going up in rate does not narrow the kernel, so 8 kHz stays at 17.
TEST(Resampler, HalfWidthFollowsTheRatio) {
  struct Case {
    uint32_t rate;
    int64_t hw;
  };
  for (Case c : {Case{96'000, 102}, {48'000, 51}, {44'100, 47}, {32'000, 34}, {22'050, 24}, {8'000, 17}}) {
    EXPECT_EQ(Resampler(c.rate, 16'000).half_width(), c.hw) << c.rate;
  }
}

// With equal rates there is no kernel and so no delay: each push returns its block at once and
// flush has nothing left.
TEST(Resampler, EqualRatesPassEveryBlockThrough) {
  Resampler r(16'000, 16'000);
  std::vector<float> a{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(r.push(a), a);
  EXPECT_TRUE(r.push({}).empty());
  std::vector<float> b{0.5f};
  EXPECT_EQ(r.push(b), b);
  EXPECT_TRUE(r.flush().empty());
  EXPECT_EQ(resample(a, 16'000, 16'000), a);
}

// An output appears once the input reaches a half width beyond its position. At 48 kHz output j
// sits at input 3j and needs 51 more samples, so 4,800 samples allow (4,800 - 51) / 3 = 1,583
// outputs. Later blocks give 1,600 each, and flush releases the last 51 / 3 = 17.
TEST(Resampler, CountsOfStreamingOutput) {
  {
    Resampler r(48'000, 16'000);
    std::vector<float> block(4'800, 0.25f);
    size_t total = 0;
    for (int i = 0; i < 10; ++i) {
      size_t n = r.push(block).size();
      EXPECT_EQ(n, i == 0 ? 1'583u : 1'600u) << "push " << i;
      total += n;
    }
    EXPECT_EQ(r.flush().size(), 17u);
    EXPECT_EQ(total + 17, 16'000u);
  }
  {
    Resampler r(48'000, 16'000);
    EXPECT_EQ(r.push(std::vector<float>(480, 0.f)).size(), 143u);
  }
  {
    Resampler r(8'000, 16'000);
    EXPECT_EQ(r.push(std::vector<float>(100, 0.f)).size(), 166u);
    EXPECT_EQ(r.flush().size(), 34u);
  }
  EXPECT_EQ(resample(std::vector<float>{0.5f}, 8'000, 16'000).size(), 2u);
}

// Near the ends the kernel reaches past the data. If the missing samples simply counted as zero,
// the level would sag there, which the tight tolerance on each sample would show.
TEST(Resampler, ConstantInputStaysConstantUpToTheEnds) {
  for (uint32_t rate : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u}) {
    std::vector<float> in(rate / 10, 0.3f);
    for (float v : resample(in, rate, 16'000)) ASSERT_NEAR(v, 0.3f, 1e-6) << rate;
    Resampler r(rate, 16'000);
    std::vector<float> out = r.push(in);
    std::vector<float> tail = r.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    // The output length is the input length times the ratio, rounded to nearest. A tenth of a
    // second gives 1,600 samples at each of these rates.
    EXPECT_EQ(out.size(), static_cast<size_t>(std::llround(in.size() * 16'000.0 / rate)));
    for (float v : out) ASSERT_NEAR(v, 0.3f, 1e-6) << rate;
  }
}

TEST(Resampler, StreamingMatchesTheWholeBufferAcrossTrims) {
  // 4 s at 48 kHz in uneven blocks: long enough for the buffer to be trimmed
  // several times; every output must equal the one computed over the whole buffer.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> in(200'000);
  for (float& x : in) x = dist(rng);
  for (uint32_t rate : {48'000u, 44'100u, 8'000u}) {
    // Going up from 8 kHz doubles the number of outputs, so a shorter stretch is enough: 60,000
    // samples in, 120,000 out.
    std::span<const float> src(in.data(), rate == 8'000 ? 60'000 : in.size());
    Resampler r(rate, 16'000);
    std::vector<float> out;
    // Blocks may be empty. Such a round leaves pos where it is and checks that an empty push
    // changes nothing.
    std::uniform_int_distribution<size_t> len(0, 7'000);
    size_t pos = 0;
    size_t max_buffered = 0;
    while (pos < src.size()) {
      size_t n = std::min(len(rng), src.size() - pos);
      auto part = r.push(src.subspan(pos, n));
      out.insert(out.end(), part.begin(), part.end());
      max_buffered = std::max(max_buffered, r.buffered());
      pos += n;
    }
    auto tail = r.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    std::vector<float> whole = resample(src, rate, 16'000);
    ASSERT_EQ(out.size(), whole.size()) << rate;
    // Equality is exact: the place where the buffer is trimmed must not change even the rounding
    // of an output.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], whole[i]) << rate << " at " << i;
    // The limit is 32,768 + 14,000 + 400 = 47,168 samples, less than either source length, so a
    // buffer that is not trimmed fails here.
    EXPECT_LT(max_buffered, 32'768u + 2 * 7'000u + 400u) << rate;
  }
}

// The bits of each sample, so that -0 and +0 differ and NaNs compare equal.
std::vector<uint32_t> bits(std::span<const float> v) {
  std::vector<uint32_t> out(v.size());
  // data() of an empty vector may be null, which memcpy must not be given even for a length of
  // zero.
  if (!v.empty()) std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
  return out;
}

TEST(Resampler, KeptWeightsGiveTheBitsOfWeightsComputedPerSample) {
  // Noise with a stretch of silence, long enough for the stream to be trimmed
  // and for the output positions to pass several powers of two (where the
  // rounding of the positions changes), and a short one that is all ends. The
  // per-sample kernel over the whole buffer is the reference; the kept weights
  // must give its bits over the whole buffer and streamed in random blocks
  // (empty and single samples among them) up to the last sample of the flush.
  struct Case {
    uint32_t rate;
    uint64_t phases;  // 0: the table would be too large, or equal rates
  };
  // The phase count is 16,000 divided by its greatest common divisor with the rate, the number of
  // different fractional positions: 44,100 shares 100 with it, giving 160. 47,999 shares only 1
  // and would need 16,000 sets of weights, so none are kept.
  const Case cases[] = {{8'000, 2},   {11'025, 640}, {16'000, 0}, {22'050, 320}, {32'000, 1},
                        {44'100, 160}, {48'000, 1},   {96'000, 1}, {47'999, 0}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1, 1);
  std::vector<float> in(100'000);
  for (float& x : in) x = dist(rng);
  std::fill(in.begin() + 40'000, in.begin() + 45'000, 0.0f);
  for (const Case& c : cases) {
    EXPECT_EQ(Resampler(c.rate, 16'000).weight_phases(), c.phases) << c.rate;
    EXPECT_EQ(Resampler(c.rate, 16'000, Weights::per_sample).weight_phases(), 0u) << c.rate;
    for (size_t length : {in.size(), size_t{150}}) {
      SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << length << " samples");
      std::span<const float> src(in.data(), length);
      const std::vector<uint32_t> want = bits(resample(src, c.rate, 16'000, Weights::per_sample));
      ASSERT_EQ(bits(resample(src, c.rate, 16'000)), want);

      Resampler r(c.rate, 16'000);
      std::vector<float> out;
      std::uniform_int_distribution<size_t> len(0, 6'000);
      for (size_t pos = 0; pos < src.size();) {
        // About one block in four is cut to 0, 1 or 2 samples by the remainder; the rest are up to
        // 6,000 long. The minimum keeps the last block inside the source.
        const size_t n = std::min(rng() % 4 == 0 ? len(rng) % 3 : len(rng), src.size() - pos);
        auto part = r.push(src.subspan(pos, n));
        out.insert(out.end(), part.begin(), part.end());
        pos += n;
      }
      auto tail = r.flush();
      out.insert(out.end(), tail.begin(), tail.end());
      ASSERT_EQ(bits(out), want);
    }
  }
}

TEST(Resampler, KeepsThePassBandAndRemovesWhatFoldsOver) {
  // 1 kHz survives 48 kHz -> 16 kHz at full level; 10 kHz lies above the new
  // Nyquist frequency and must not fold back into the output.
  auto low = resample(sine(1'000, 48'000, 48'000), 48'000, 16'000);
  auto high = resample(sine(10'000, 48'000, 48'000), 48'000, 16'000);
  // Leaves out 1,000 of the 16,000 outputs at each end, where the signal starts and stops
  // abruptly. A sine of amplitude 0.5 has an RMS of 0.354; 10 kHz would otherwise reappear at 16 -
  // 10 = 6 kHz.
  std::span<const float> mid_low(low.data() + 1'000, 14'000), mid_high(high.data() + 1'000, 14'000);
  EXPECT_NEAR(rms(mid_low), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_LT(rms(mid_high), 0.005);
}

TEST(Resampler, ZeroRatesGiveNothingInsteadOfHanging) {
  Resampler a(0, 16'000);
  EXPECT_TRUE(a.push(std::vector<float>(100, 1.f)).empty());
  EXPECT_TRUE(a.flush().empty());
  EXPECT_TRUE(resample(std::vector<float>(10, 1.f), 0, 16'000).empty());
  EXPECT_TRUE(resample(std::vector<float>(10, 1.f), 16'000, 0).empty());
}

// The last frame has one sample of two and is divided by the samples it has, giving 0.5 and not
// 0.25.
TEST(Downmix, MeansOfFramesWithAShortLastFrame) {
  std::vector<float> in{1, 3, -1, -3, 0.5f};
  EXPECT_EQ(downmix(in, 2), (std::vector<float>{2, -2, 0.5f}));
  EXPECT_EQ(downmix(in, 1), in);
  EXPECT_EQ(downmix(std::vector<float>{1, 2, 3, 4, 5, 6}, 3), (std::vector<float>{2, 5}));
}

// ---- WAV input -------------------------------------------------------------

void put16(std::string& s, uint16_t v) {
  // WAV fields are little-endian, so the low byte goes first, whatever the byte order of the host.
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v & 0xffff));
  put16(s, static_cast<uint16_t>(v >> 16));
}

// The defaults describe a valid mono 16-bit PCM file at 16 kHz, so a test names only what it
// changes. Designated initialisers must follow the order of the fields, which matters when one is
// moved or added.
struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 16'000;
  uint16_t bits = 16;               // wBitsPerSample (the container for extensible)
  uint16_t block_align = 0;         // 0: channels x ceil(bits / 8)
  uint16_t valid_bits = 0;          // extensible only
  uint16_t sub_tag = 1;             // extensible only
  std::string data;
  std::string before_fmt;           // extra chunks before "fmt "
  bool data_first = false;
  bool no_fmt = false;
  uint32_t data_size_override = 0;  // declares more data than present
};

std::string wav_bytes(const WavSpec& w) {
  std::string fmt;
  put16(fmt, w.tag);
  put16(fmt, w.channels);
  put32(fmt, w.rate);
  // Bits are rounded up to whole bytes: 12 bits take (12 + 7) / 8 = 2. An explicit value lets a
  // test declare an alignment that does not fit.
  uint16_t align = w.block_align ? w.block_align : static_cast<uint16_t>(w.channels * ((w.bits + 7) / 8));
  put32(fmt, w.rate * align);
  put16(fmt, align);
  put16(fmt, w.bits);
  // The extension is 22 bytes: 2 for the valid bits, 4 for the channel mask, 2 for the sub tag and
  // 14 for the fixed tail. The tail holds zero bytes, so its length is passed and not measured.
  if (w.tag == 0xFFFE) {
    put16(fmt, 22);
    put16(fmt, w.valid_bits);
    put32(fmt, 0);
    put16(fmt, w.sub_tag);
    const char tail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";
    fmt.append(tail, 14);
  }
  std::string body = "WAVE";
  body += w.before_fmt;
  std::string fmt_chunk = "fmt ";
  put32(fmt_chunk, static_cast<uint32_t>(fmt.size()));
  fmt_chunk += fmt;
  std::string data_chunk = "data";
  put32(data_chunk, w.data_size_override ? w.data_size_override : static_cast<uint32_t>(w.data.size()));
  data_chunk += w.data;
  if (w.data_first) {
    body += data_chunk + fmt_chunk;
  } else {
    if (!w.no_fmt) body += fmt_chunk;
    body += data_chunk;
  }
  std::string out = "RIFF";
  // The RIFF size counts "WAVE" and the chunks after it, but not the eight bytes of the tag and
  // the size itself.
  put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

std::string pcm16(std::initializer_list<int16_t> v) {
  std::string s;
  for (int16_t x : v) put16(s, static_cast<uint16_t>(x));
  return s;
}

class WavFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path write(const std::string& name, const WavSpec& w) { return write(name, wav_bytes(w)); }
  testing::TempDir dir_;
};

TEST_F(WavFiles, HistoryFormatComesBackUnchanged) {
  // Each value is divided by 32,768, so -32,768 gives exactly -1 while 32,767 stays just below 1.
  auto p = write("a.wav", WavSpec{.data = pcm16({0, 16'384, -32'768, 32'767, -1})});
  auto r = load_wav_16k(p, 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, (std::vector<float>{0, 0.5f, -1, 32'767 / 32'768.f, -1 / 32'768.f}));
}

TEST_F(WavFiles, SampleLayoutsAndTheirScale) {
  auto bytes = [](std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s.push_back(static_cast<char>(x));
    return s;
  };
  float f = 0.75f;
  // Takes the bytes of the float as the host stores them, which match the file on a little-endian
  // machine.
  std::string f32(4, '\0');
  std::memcpy(f32.data(), &f, 4);
  struct Case {
    const char* name;
    WavSpec spec;
    std::vector<float> want;
  };
  // The expected values are exact in binary, so equality can be used. For example, 8-bit 255 gives
  // (255 - 128) / 128 = 0.9921875, and 12-bit 0x4000 loses its four low bits, giving 1,024 / 2,048
  // = 0.5. In the LIST row the literal is split before "abc", since those letters would otherwise
  // be read as part of the hex escape.
  std::vector<Case> cases = {
      {"8-bit unsigned", WavSpec{.bits = 8, .data = bytes({255, 0, 128})}, {0.9921875f, -1, 0}},
      {"24-bit", WavSpec{.bits = 24, .data = bytes({0, 0, 0x40, 0, 0, 0x80})}, {0.5f, -1}},
      {"32-bit integer", WavSpec{.bits = 32, .data = bytes({0, 0, 0, 0x20})}, {0.25f}},
      {"12-bit left-justified in 16", WavSpec{.bits = 12, .block_align = 2, .data = pcm16({0x4000, -0x8000})},
       {0.5f, -1}},
      {"32-bit float", WavSpec{.tag = 3, .bits = 32, .data = f32}, {0.75f}},
      {"extensible 24 in 32", WavSpec{.tag = 0xFFFE, .bits = 32, .valid_bits = 24, .data = bytes({0, 0, 0, 0x40})},
       {0.5f}},
      {"extensible 16", WavSpec{.tag = 0xFFFE, .bits = 16, .valid_bits = 16, .data = pcm16({-16'384})}, {-0.5f}},
      {"extensible float", WavSpec{.tag = 0xFFFE, .bits = 32, .valid_bits = 32, .sub_tag = 3, .data = f32}, {0.75f}},
      {"odd chunk before fmt is skipped with its pad byte",
       WavSpec{.data = pcm16({16'384}), .before_fmt = std::string("LIST\x03\x00\x00\x00" "abc\x00", 12)},
       {0.5f}},
      {"stereo is averaged", WavSpec{.channels = 2, .data = pcm16({16'384, 0, -32'768, 0})}, {0.25f, -0.5f}},
      {"no samples", WavSpec{}, {}},
  };
  for (const Case& c : cases) {
    auto r = load_wav_16k(write("x.wav", c.spec), 1 << 20);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST_F(WavFiles, StereoAt44kIsMixedThenConverted) {
  const size_t frames = 44'100 / 2;
  std::string data;
  std::vector<float> mono;
  for (size_t i = 0; i < frames; ++i) {
    int16_t l = static_cast<int16_t>(8'000 * std::sin(i * 0.05)), r = static_cast<int16_t>(-3'000);
    put16(data, static_cast<uint16_t>(l));
    put16(data, static_cast<uint16_t>(r));
    // Scales each channel first and then averages, in float as the loader must, because the final
    // comparison is exact.
    mono.push_back((l / 32'768.f + r / 32'768.f) / 2);
  }
  auto r = load_wav_16k(write("s.wav", WavSpec{.channels = 2, .rate = 44'100, .data = data}), 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Half a second of input, 22,050 frames, gives 8,000 samples.
  EXPECT_EQ(r->size(), static_cast<size_t>(std::llround(frames * 16'000.0 / 44'100)));
  EXPECT_EQ(*r, resample(mono, 44'100, 16'000));
}

TEST_F(WavFiles, BrokenFilesGiveClearErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // full error text, with {} for the path
  };
  WavSpec ok{.data = pcm16({1, 2})};
  // Applies one change to a copy of the valid file, so each case differs from it in a single
  // respect and ok stays as it was.
  auto with = [&](auto change) {
    WavSpec w = ok;
    change(w);
    return wav_bytes(w);
  };
  // The cut at 36 bytes keeps the 12-byte RIFF header and the 24-byte format chunk and drops the
  // data chunk. The cases without channels or with depth 0 set block_align themselves, since the
  // computed one would be 0.
  std::vector<Case> cases = {
      {"empty file", "", "open {}: file too short for a RIFF header"},
      {"not RIFF", "RIFX" + wav_bytes(ok).substr(4), "open {}: no RIFF tag"},
      {"not WAVE", wav_bytes(ok).replace(8, 4, "AVI "), "open {}: no WAVE tag"},
      {"no format chunk", with([](WavSpec& w) { w.no_fmt = true; }), "open {}: data chunk before the format chunk"},
      {"data before format", with([](WavSpec& w) { w.data_first = true; }),
       "open {}: data chunk before the format chunk"},
      {"no data chunk", wav_bytes(ok).substr(0, 36), "open {}: no data chunk"},
      {"no channels", with([](WavSpec& w) { w.channels = 0; w.block_align = 2; }),
       "open {}: the file declares no channels"},
      {"rate 0", with([](WavSpec& w) { w.rate = 0; }), "open {}: unsupported sample rate 0 Hz"},
      {"rate too high", with([](WavSpec& w) { w.rate = 800'000; }), "open {}: unsupported sample rate 800000 Hz"},
      {"compressed", with([](WavSpec& w) { w.tag = 0x55; }), "open {}: unsupported format tag 0x0055"},
      {"64-bit float", with([](WavSpec& w) { w.tag = 3; w.bits = 64; }),
       "open {}: unsupported float sample size 64 bits"},
      {"bad alignment", with([](WavSpec& w) { w.channels = 2; w.block_align = 3; }),
       "open {}: invalid block alignment 3"},
      {"depth 0", with([](WavSpec& w) { w.bits = 0; w.block_align = 2; }), "unsupported bit depth 0"},
      {"depth 40", with([](WavSpec& w) { w.bits = 40; }), "unsupported bit depth 40"},
      {"data ends early", with([](WavSpec& w) { w.data_size_override = 1'000; }), "the data chunk ends early"},
  };
  for (const Case& c : cases) {
    auto p = write("bad.wav", c.bytes);
    auto r = load_wav_16k(p, 1 << 20);
    ASSERT_FALSE(r.ok()) << c.name;
    std::string want = c.want;
    // Texts without {} are compared as they stand: the depth and early-end errors do not name the
    // file.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, p.string());
    EXPECT_EQ(r.error().text(), want) << c.name;
  }
}

TEST_F(WavFiles, MissingFileNamesThePathAndTheSystemError) {
  auto p = dir_ / "nope.wav";
  auto r = load_wav_16k(p, 1 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open " + p.string());
  // Asserted before the cause is dereferenced in the next line.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->text(), "No such file or directory");
}

TEST_F(WavFiles, RefusesPipesLargeFilesAndAudioLongerThanTheLimitAllows) {
  // Opening a pipe that has no writer would normally block, so the refusal must come without
  // waiting for one.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.wav").c_str(), 0600), 0);
  // The file has 44 header bytes and 64,000 of data. At 64,044 bytes it is over a limit of 64,000
  // but within the 64,100 used at the end, where its 32,000 samples load.
  auto history = write("h.wav", wav_bytes(WavSpec{.data = std::string(64'000, '\0')}));  // 2 s
  // Three samples at 1 Hz are three seconds at 16 kHz.
  auto slow = write("slow.wav", wav_bytes(WavSpec{.rate = 1, .data = pcm16({1, 2, 3})}));
  struct Case {
    std::filesystem::path path;
    uint64_t limit;
    std::string want;  // after "open {path}: "
  } cases[] = {
      {dir_ / "pipe.wav", 1 << 20, "not a regular file"},
      {history, 64'000, "larger than 64000 bytes"},
      {slow, 64'000, "longer than 2 s"},
  };
  for (const auto& c : cases) {
    auto r = load_wav_16k(c.path, c.limit);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().text(), "open " + c.path.string() + ": " + c.want);
  }
  EXPECT_EQ(load_wav_16k(history, 64'100)->size(), 32'000u);
}

}  // namespace
}  // namespace ravlen::audio
