// The local engine against the real sherpa-onnx library and a tiny synthetic
// transducer made at build time.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "ravlen/files.h"
#include "ravlen/parakeet.h"
#include "test_support.h"

// sherpa-onnx leaks a few bytes when model loading throws inside it (the
// corrupt-encoder case below); that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:SherpaOnnxCreateOfflineRecognizer\n"; }

namespace ravlen {
namespace {

namespace fs = std::filesystem;
const fs::path kTinyModel = RAVLEN_TINY_MODEL_DIR;
const char* kModelFiles[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};

// Runs fn with standard error going to a file and returns what was written.
template <typename Fn>
std::string capture_stderr(Fn fn) {
  testing::TempDir dir;
  fs::path path = dir / "stderr";
  fflush(stderr);
  int saved = dup(2);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  return files::read_file(path, 1 << 20).value();
}

TEST(SherpaLayout, LibraryIsThePinnedVersion) { EXPECT_STREQ(SherpaOnnxGetVersionStr(), sherpa::kPinnedVersion); }

// Every field gets a value the library prints back next to its own name when
// asked for debug output; a field declared at the wrong place shows up under
// another name, or not at all.
TEST(SherpaLayout, LibraryReadsEveryFieldWhereWeWroteIt) {
  sherpa::RecognizerConfig c{};
  c.feat_config.sample_rate = 22050;
  c.feat_config.feature_dim = 77;
  c.model_config.transducer = {"S_enc", "S_dec", "S_join"};
  c.model_config.whisper.task = "S_task";
  c.model_config.tokens = "S_tokens";
  c.model_config.num_threads = 3;
  c.model_config.debug = 1;
  c.model_config.provider = "S_provider";
  c.model_config.model_type = "nemo_transducer";
  c.model_config.modeling_unit = "S_unit";
  c.model_config.bpe_vocab = "S_bpe";
  c.model_config.telespeech_ctc = "S_tele";
  c.model_config.canary.tgt_lang = "S_tgt";
  c.model_config.funasr_nano.seed = 4321;
  c.model_config.medasr.model = "S_medasr";
  c.model_config.fire_red_asr_ctc.model = "S_frctc";
  c.model_config.qwen3_asr.max_total_len = 777;
  c.model_config.qwen3_asr.hotwords = "S_qhot";
  c.model_config.cohere_transcribe.language = "S_cohere";
  c.model_config.cohere_transcribe.use_itn = 1;
  c.lm_config = {"S_lm", 0.625f};
  c.decoding_method = "S_method";
  c.max_active_paths = 9;
  c.hotwords_file = "S_hw";
  c.hotwords_score = 2.75f;
  c.rule_fsts = "S_rfsts";
  c.rule_fars = "S_rfars";
  c.blank_penalty = 0.375f;
  c.hr.lexicon = "S_lex";
  c.hr.rule_fsts = "S_hrfsts";
  const sherpa::Recognizer* r = nullptr;
  std::string dump = capture_stderr([&] { r = SherpaOnnxCreateOfflineRecognizer(&c); });
  EXPECT_EQ(r, nullptr) << "the files do not exist";
  const char* expected[] = {
      "sampling_rate=22050",        "feature_dim=77",
      "encoder_filename=\"S_enc\"", "decoder_filename=\"S_dec\"",
      "joiner_filename=\"S_join\"", "task=\"S_task\"",
      "tokens=\"S_tokens\"",        "num_threads=3",
      "debug=True",                 "provider=\"S_provider\"",
      "model_type=\"nemo_transducer\"", "modeling_unit=\"S_unit\"",
      "bpe_vocab=\"S_bpe\"",        "telespeech_ctc=\"S_tele\"",
      "tgt_lang=\"S_tgt\"",         "seed=4321",
      "OfflineMedAsrCtcModelConfig(model=\"S_medasr\")",
      "OfflineFireRedAsrCtcModelConfig(model=\"S_frctc\")",
      "max_total_len=777",          "hotwords=\"S_qhot\"",
      "language=\"S_cohere\", use_punct=False, use_itn=True",
      "OfflineLMConfig(model=\"S_lm\", scale=0.625", "decoding_method=\"S_method\"",
      "max_active_paths=9",         "hotwords_file=\"S_hw\"",
      "hotwords_score=2.75",        "blank_penalty=0.375",
      "rule_fsts=\"S_rfsts\"",      "rule_fars=\"S_rfars\"",
      "HomophoneReplacerConfig(lexicon=\"S_lex\", rule_fsts=\"S_hrfsts\")",
  };
  for (const char* e : expected) EXPECT_NE(dump.find(e), std::string::npos) << e << " not in:\n" << dump;
}

// The record placed so that it ends exactly at an inaccessible page: a record
// declared shorter than the library's makes the library read past it and crash.
TEST(SherpaLayout, LibraryReadsNothingPastTheRecord) {
  long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(mem) + page, page, PROT_NONE), 0);
  void* at = static_cast<char*>(mem) + page - sizeof(sherpa::RecognizerConfig);
  auto* c = new (at) sherpa::RecognizerConfig{};
  c->model_config.transducer = {"G_enc", "G_dec", "G_join"};
  c->model_config.tokens = "G_tokens";
  const sherpa::Recognizer* r = nullptr;
  capture_stderr([&] { r = SherpaOnnxCreateOfflineRecognizer(c); });
  EXPECT_EQ(r, nullptr);
  munmap(mem, 2 * page);
}

TEST(ParakeetConfig, FieldsForANemoTransducer) {
  std::string enc = "/m/encoder.int8.onnx", dec = "/m/decoder.int8.onnx", join = "/m/joiner.int8.onnx",
              tok = "/m/tokens.txt";
  for (auto [threads, configured] : {std::pair{0u, 1}, {1u, 1}, {6u, 6}}) {
    sherpa::RecognizerConfig c = ParakeetRecognizer::make_config(enc, dec, join, tok, threads);
    EXPECT_EQ(c.model_config.num_threads, configured);
    EXPECT_EQ(c.feat_config.sample_rate, 16000);
    EXPECT_EQ(c.feat_config.feature_dim, 80);
    EXPECT_STREQ(c.model_config.transducer.encoder, enc.c_str());
    EXPECT_STREQ(c.model_config.transducer.decoder, dec.c_str());
    EXPECT_STREQ(c.model_config.transducer.joiner, join.c_str());
    EXPECT_STREQ(c.model_config.tokens, tok.c_str());
    EXPECT_EQ(c.model_config.debug, 0);
    EXPECT_STREQ(c.model_config.provider, "cpu");
    EXPECT_STREQ(c.model_config.model_type, "nemo_transducer");
    EXPECT_EQ(c.lm_config.scale, 1.0f);
    EXPECT_STREQ(c.decoding_method, "greedy_search");
    EXPECT_EQ(c.max_active_paths, 4);
    EXPECT_EQ(c.hotwords_score, 0.0f);
    EXPECT_EQ(c.blank_penalty, 0.0f);
    for (const char* unset : {c.model_config.modeling_unit, c.model_config.bpe_vocab, c.lm_config.model,
                              c.hotwords_file, c.rule_fsts, c.rule_fars, c.hr.lexicon, c.hr.rule_fsts,
                              c.model_config.paraformer.model, c.model_config.whisper.encoder})
      EXPECT_EQ(unset, nullptr);
  }
}

TEST(ParakeetText, Cleanup) {
  const std::pair<const char*, const char*> cases[] = {
      {"<unk> hello  <unk>world ", "hello world"},
      {"", ""},
      {"   ", ""},
      {"<unk><unk>", ""},
      {"a<unk>b", "a b"},
      {"\tone\n two\u00a0three\u3000four ", "one two three four"},
      {"ld hel<unk> hel", "ld hel hel"},
      {"<unk", "<unk"},
      {"привет  мир", "привет мир"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(ParakeetRecognizer::clean_text(in), out) << in;
}

TEST(ParakeetText, PaddingToOneSecond) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{15999}, size_t{16000}, size_t{16001}}) {
    std::vector<float> in(n, 0.5f);
    std::vector<float> out = ParakeetRecognizer::pad_to_one_second(in);
    ASSERT_EQ(out.size(), std::max<size_t>(n, 16000)) << n;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i < n ? 0.5f : 0.0f) << n << " at " << i;
  }
}

std::vector<float> read_wav(const fs::path& path) {
  std::string data = files::read_file(path, 1 << 20).value();
  std::vector<float> out;
  for (size_t i = 44; i + 1 < data.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, data.data() + i, 2);
    out.push_back(static_cast<float>(s) / 32768.0f);
  }
  return out;
}

// The tiny model's own manifest: the model's file names with their sizes.
model::ModelSpec tiny_manifest(const fs::path& folder) {
  model::ModelSpec manifest{"tiny", "https://example.invalid/tiny", {}};
  for (const char* n : kModelFiles) manifest.files.push_back({n, "", fs::file_size(folder / n)});
  return manifest;
}

class TinyModel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : kModelFiles) fs::copy_file(kTinyModel / n, dir / n);
    manifest = tiny_manifest(dir.path());
  }
  testing::TempDir dir;
  model::ModelSpec manifest;
};

TEST_F(TinyModel, LoadsAndTranscribes) {
  auto engine = ParakeetRecognizer::load(dir.path(), 1, manifest);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
  RecognizerPtr r = *engine;
  EXPECT_EQ(r->name(), "parakeet-local");

  std::vector<float> speech = read_wav(kTinyModel / "speech.wav");
  ASSERT_EQ(speech.size(), 36000u);
  auto text = r->transcribe(speech);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_FALSE(text->empty()) << "the tiny model's fixed weights emit tokens for this recording";
  EXPECT_EQ(*text, ParakeetRecognizer::clean_text(*text)) << "the text comes out cleaned";
  EXPECT_EQ(text->find("<unk>"), std::string::npos);

  // Short and empty inputs are padded to one second and decode too.
  for (size_t n : {size_t{0}, size_t{1}, size_t{15999}}) {
    auto t = r->transcribe(std::span(speech).first(n));
    EXPECT_TRUE(t.ok()) << n;
  }
  // A second call on the same engine gives the same text.
  EXPECT_EQ(r->transcribe(speech).value(), *text);
}

TEST_F(TinyModel, SharedByThreadsEachWithItsOwnStream) {
  auto engine = ParakeetRecognizer::load(dir.path(), 2, manifest);
  ASSERT_TRUE(engine.ok());
  RecognizerPtr r = *engine;
  std::vector<float> speech = read_wav(kTinyModel / "speech.wav");
  std::string expected = r->transcribe(speech).value();
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) got[i] = r->transcribe(speech).value_or("failed");
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, expected);
}

TEST_F(TinyModel, LoadFailures) {
  // A missing file: the folder's files are checked before the library sees them.
  fs::remove(dir / "tokens.txt");
  auto missing = ParakeetRecognizer::load(dir.path(), 1, manifest);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "model files missing in " + dir.path().string());

  // The built-in manifest's sizes do not match the tiny files.
  fs::copy_file(kTinyModel / "tokens.txt", dir / "tokens.txt");
  auto sizes = ParakeetRecognizer::load(dir.path(), 1);
  ASSERT_FALSE(sizes.ok());
  EXPECT_EQ(sizes.error().text(), "model files missing in " + dir.path().string());

  // A file the library cannot find.
  auto absent = ParakeetRecognizer::create((dir / "nope.onnx").string(), (dir / "decoder.int8.onnx").string(),
                                           (dir / "joiner.int8.onnx").string(), (dir / "tokens.txt").string(), 1);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), "sherpa-onnx failed to create the recognizer");

  // An encoder of the right size that is not a model: the library throws,
  // and the load fails instead of ending the process.
  uintmax_t size = fs::file_size(dir / "encoder.int8.onnx");
  std::ofstream(dir / "encoder.int8.onnx", std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  auto corrupt = ParakeetRecognizer::load(dir.path(), 1, manifest);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().message(), "sherpa-onnx failed to create the recognizer");
}

}  // namespace
}  // namespace ravlen
