// A local session over a real recording with the real engine: the tiny
// synthetic transducer run through sherpa-onnx.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recognition/local.h"
#include "ravlen/parakeet.h"

namespace ravlen::local {
namespace {

namespace fs = std::filesystem;
const fs::path kTinyModel = RAVLEN_TINY_MODEL_DIR;

// The test recording: 16 kHz mono 16-bit PCM.
std::vector<float> read_pcm16_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t data = bytes.find("data");
  EXPECT_NE(data, std::string::npos);
  if (data == std::string::npos) return {};
  std::vector<float> out;
  for (size_t i = data + 8; i + 1 < bytes.size(); i += 2) {
    auto v = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(bytes[i])) |
                                  static_cast<uint16_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

size_t count_lines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) ++n;
  return n;
}

TEST(LocalSessionTinyModel, SegmentedRecordingLiveAndWhole) {
  auto engine = ParakeetRecognizer::create(
      (kTinyModel / "encoder.int8.onnx").string(), (kTinyModel / "decoder.int8.onnx").string(),
      (kTinyModel / "joiner.int8.onnx").string(), (kTinyModel / "tokens.txt").string(), 1);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  RecognizerPtr rec = *engine;
  std::vector<float> speech = read_pcm16_wav(kTinyModel / "speech.wav");
  ASSERT_FALSE(speech.empty());

  // Long enough for a pause cut: the recording four times over, a second of
  // silence, then twice more.
  std::vector<float> dictation;
  for (int i = 0; i < 4; ++i) dictation.insert(dictation.end(), speech.begin(), speech.end());
  dictation.resize(dictation.size() + 16000, 0.0f);
  for (int i = 0; i < 2; ++i) dictation.insert(dictation.end(), speech.begin(), speech.end());

  testing::internal::CaptureStderr();
  auto whole = transcribe_buffer(rec, dictation);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_FALSE(whole->empty());
  EXPECT_EQ(whole->find("<unk>"), std::string::npos);
  EXPECT_GE(count_lines(log, "ravlen: local segment "), 2u) << log;

  // The same audio through ravlen-local, in 0.1 s blocks as the recorder
  // sends them, gives the same text.
  testing::internal::CaptureStderr();
  auto [tx, rx] = channel<SampleBlock>();
  LocalJob job = spawn_local_thread(rec, std::move(rx));
  for (size_t at = 0; at < dictation.size(); at += 1600) {
    size_t end = std::min(at + 1600, dictation.size());
    tx.send(
        SampleBlock(dictation.begin() + static_cast<ptrdiff_t>(at), dictation.begin() + static_cast<ptrdiff_t>(end)));
  }
  tx.reset();
  auto live = job.join();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(live.ok()) << live.error().text();
  EXPECT_EQ(*live, *whole);
}

}  // namespace
}  // namespace ravlen::local
