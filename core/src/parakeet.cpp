/*
 * Turns recorded audio samples into text with a sherpa-onnx offline recognizer. load checks that
 * the model files are there and passes their paths to create, which compares the library version
 * before handing over any configuration. The resulting object owns the library handle and frees it
 * when destroyed. Each transcribe call opens its own stream on that handle, reads the result as
 * JSON, repairs and parses it, and tidies the text.
 */
#include "ravlen/parakeet.h"

#include <climits>
#include <cstring>
#include <exception>

#include "ravlen/json.h"
#include "ravlen/utf8.h"

namespace ravlen {

namespace {

constexpr const char* kCreateFailed = "sherpa-onnx failed to create the recognizer";
constexpr const char* kNoResult = "no recognition result";

// The library's JSON quotes strings without escaping control characters, and
// its text may hold invalid UTF-8: make it a valid JSON document.
std::string sanitise_json(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t pos = 0;
  while (pos < raw.size()) {
    char32_t cp = utf8::next(raw, pos);
    if (cp < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      utf8::append(out, cp);
    }
  }
  return out;
}

}  // namespace

// The configuration stores pointers into the four path strings, not copies, so the strings must
// stay alive and unchanged while it is in use.
sherpa::RecognizerConfig ParakeetRecognizer::make_config(const std::string& encoder, const std::string& decoder,
                                                         const std::string& joiner, const std::string& tokens,
                                                         unsigned threads) {
  sherpa::RecognizerConfig c{};
  c.feat_config.sample_rate = kSampleRate;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = encoder.c_str();
  c.model_config.transducer.decoder = decoder.c_str();
  c.model_config.transducer.joiner = joiner.c_str();
  c.model_config.tokens = tokens.c_str();
  // Zero threads become 1, and the upper bound keeps the cast to a signed 32-bit number from
  // turning negative.
  c.model_config.num_threads = static_cast<int32_t>(std::clamp<unsigned>(threads, 1, INT32_MAX));
  c.model_config.debug = 0;
  c.model_config.provider = "cpu";
  c.model_config.model_type = "nemo_transducer";
  c.lm_config.scale = 1.0f;
  c.decoding_method = "greedy_search";
  c.max_active_paths = 4;
  c.hotwords_score = 0.0f;
  c.blank_penalty = 0.0f;
  return c;
}

Result<std::shared_ptr<ParakeetRecognizer>> ParakeetRecognizer::load(const std::filesystem::path& folder,
                                                                     unsigned threads,
                                                                     const model::ModelSpec& manifest) {
  // Compares file sizes with the manifest but does not hash, so the content must have been checked
  // beforehand.
  if (!model::files_present(manifest, folder)) return errorf("model files missing in {}", folder.string());
  return create((folder / "encoder.int8.onnx").string(), (folder / "decoder.int8.onnx").string(),
                (folder / "joiner.int8.onnx").string(), (folder / "tokens.txt").string(), threads);
}

Result<std::shared_ptr<ParakeetRecognizer>> ParakeetRecognizer::create(const std::string& encoder,
                                                                       const std::string& decoder,
                                                                       const std::string& joiner,
                                                                       const std::string& tokens, unsigned threads) {
  // The declarations follow one version's record layout; another version
  // would read our configuration at the wrong offsets.
  const char* version = SherpaOnnxGetVersionStr();
  if (!version || std::strcmp(version, sherpa::kPinnedVersion) != 0)
    return Error(kCreateFailed,
                 errorf("library version {}, expected {}", version ? version : "(none)", sherpa::kPinnedVersion));
  sherpa::RecognizerConfig config = make_config(encoder, decoder, joiner, tokens, threads);
  const sherpa::Recognizer* handle = nullptr;
  // Exceptions from the library end here and become an Error, as does a null handle below.
  try {
    handle = SherpaOnnxCreateOfflineRecognizer(&config);
  } catch (const std::exception& e) {
    return Error(kCreateFailed, Error(e.what()));
  } catch (...) {
    return Error(kCreateFailed);
  }
  if (!handle) return Error(kCreateFailed);
  // From here the object owns the handle; its destructor is the one place that frees it.
  return std::shared_ptr<ParakeetRecognizer>(new ParakeetRecognizer(handle));
}

ParakeetRecognizer::~ParakeetRecognizer() { SherpaOnnxDestroyOfflineRecognizer(handle_); }

// Appends zeros, which are silence, until there are kSampleRate samples; longer input is copied
// unchanged.
std::vector<float> ParakeetRecognizer::pad_to_one_second(std::span<const float> samples) {
  std::vector<float> out(samples.begin(), samples.end());
  if (out.size() < static_cast<size_t>(kSampleRate)) out.resize(kSampleRate, 0.0f);
  return out;
}

// Replaces each "<unk>" by a blank, then joins runs of white space into one blank and trims both
// ends: "<unk>Hi <unk> there " becomes "Hi there".
std::string ParakeetRecognizer::clean_text(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("<unk>")) {
      spaced += ' ';
      i += 5;
    } else {
      spaced += text[i++];
    }
  }
  std::string out;
  bool pending_blank = false;
  size_t pos = 0;
  while (pos < spaced.size()) {
    size_t start = pos;
    char32_t cp = utf8::next(spaced, pos);
    if (utf8::is_white_space(cp)) {
      // A blank is only noted here and written before the next visible character, so trailing
      // white space vanishes; with nothing written yet it is not even noted.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    // Copies the original bytes of the character instead of encoding it anew.
    out.append(spaced, start, pos - start);
  }
  return out;
}

Result<std::string> ParakeetRecognizer::transcribe(std::span<const float> samples) {
  std::vector<float> padded;
  if (samples.size() < static_cast<size_t>(kSampleRate)) {
    padded = pad_to_one_second(samples);
    // The span now views padded, which is declared outside the block so that it lives until the
    // library has read the samples.
    samples = padded;
  }
  // The library takes the sample count as a signed 32-bit number, so a larger count would not
  // survive the cast.
  if (samples.size() > static_cast<size_t>(INT32_MAX)) return Error(kNoResult, Error("recording too long"));

  const sherpa::Stream* stream = SherpaOnnxCreateOfflineStream(handle_);
  if (!stream) return Error(kNoResult);
  std::string raw;
  bool got = false;
  try {
    SherpaOnnxAcceptWaveformOffline(stream, kSampleRate, samples.data(), static_cast<int32_t>(samples.size()));
    SherpaOnnxDecodeOfflineStream(handle_, stream);
    if (const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream)) {
      // Copied before the library's string is released on the next lines; raw is used after the
      // stream is gone.
      raw = json;
      got = true;
      SherpaOnnxDestroyOfflineStreamResultJson(json);
    }
  } catch (const std::exception& e) {
    // The stream is a plain pointer, so every way out after its creation has to destroy it exactly
    // once.
    SherpaOnnxDestroyOfflineStream(stream);
    return Error(kNoResult, Error(e.what()));
  } catch (...) {
    SherpaOnnxDestroyOfflineStream(stream);
    return Error(kNoResult);
  }
  SherpaOnnxDestroyOfflineStream(stream);
  if (!got) return Error(kNoResult);

  auto doc = json::parse_strict(sanitise_json(raw));
  if (!doc || !doc->is_object()) return Error(kNoResult);
  auto it = doc->find("text");
  if (it == doc->end() || !it->is_string()) return Error(kNoResult);
  // An empty text field is a valid result and gives an empty string, not an error.
  return clean_text(it->get<std::string>());
}

}  // namespace ravlen
