/*
 * Lays out a whole recogniser configuration as one block of plain structs nested by value, and
 * declares the C functions that take it. A caller fills a RecognizerConfig, creates a recogniser
 * from it, then for each recording creates a stream, hands it the samples, decodes it and reads
 * the result as JSON. Recogniser, stream and JSON text each have their own destroy function. The
 * functions stand outside the namespace with C linkage because their names must match the
 * library's symbols.
 */
#pragma once
// Our declarations of the part of sherpa-onnx's C interface that the local
// engine uses: the offline recogniser, its streams and its results, for the
// library version pinned in the build (1.13.8, x86-64). The library reads the
// configuration records by fixed offsets, so the layout here must match that
// version exactly; the static_asserts below pin it, and the engine's tests
// check it against the library itself. Re-check both on every version change.
#include <cstddef>
#include <cstdint>

namespace ravlen::sherpa {

// Changing this text alone moves no field: the records and the assertions have to follow the same
// version.
inline constexpr const char* kPinnedVersion = "1.13.8";

struct FeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

struct TransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

// Shared by the families whose record is a single path. Should one of them gain a field, it needs
// a struct of its own, since widening this one would shift every member after its first use in
// ModelConfig.
struct OneModelConfig {
  const char* model;
};

struct WhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  // Four pointers and three 4-byte numbers make 44 bytes, padded to 48. A fourth number would fill
  // the padding, so the size assertion alone would not notice it.
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

struct SenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

struct MoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct FireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};

struct CanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

struct FunAsrNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  // The four numbers before this pointer fill bytes 48 to 63, so it sits at 64 without padding;
  // itn below is followed by 4 bytes of padding before hotwords at 80.
  const char* language;
  int32_t itn;
  const char* hotwords;
};

struct Qwen3AsrModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

struct CohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

// Every family's record is present even when only one is used, so a member's offset depends on the
// size of all those before it. Inserting or reordering anything here shifts the rest.
struct ModelConfig {
  TransducerModelConfig transducer;
  OneModelConfig paraformer;
  OneModelConfig nemo_ctc;
  WhisperModelConfig whisper;
  OneModelConfig tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  SenseVoiceModelConfig sense_voice;
  MoonshineModelConfig moonshine;
  FireRedAsrModelConfig fire_red_asr;
  OneModelConfig dolphin;
  OneModelConfig zipformer_ctc;
  CanaryModelConfig canary;
  OneModelConfig wenet_ctc;
  OneModelConfig omnilingual;
  OneModelConfig medasr;
  FunAsrNanoModelConfig funasr_nano;
  OneModelConfig fire_red_asr_ctc;
  Qwen3AsrModelConfig qwen3_asr;
  CohereTranscribeModelConfig cohere_transcribe;
};

struct LmConfig {
  const char* model;
  float scale;
};

struct HomophoneReplacerConfig {
  const char* dict_dir;  // kept for the layout; the library ignores it
  const char* lexicon;
  const char* rule_fsts;
};

// Start from a value-initialised record (`RecognizerConfig{}`), which makes every pointer null and
// every number zero. Otherwise the fields a caller leaves alone would hold garbage that the
// library reads.
struct RecognizerConfig {
  FeatureConfig feat_config;
  ModelConfig model_config;
  LmConfig lm_config;
  const char* decoding_method;
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  float blank_penalty;
  HomophoneReplacerConfig hr;
};

// The result record of the library's other result route; only its layout is
// pinned here, as a check that the declarations follow the library's.
struct RecognizerResult {
  const char* text;
  const float* timestamps;
  int32_t count;
  const char* tokens;
  const char* const* tokens_arr;
  const char* json;
  const char* lang;
  const char* emotion;
  const char* event;
  const float* durations;
  const float* ys_log_probs;
  const float* segment_timestamps;
  const float* segment_durations;
  const char* segment_texts;
  const char* const* segment_texts_arr;
  int32_t segment_count;
};

// Opaque handles.
struct Recognizer;
// Declared but never defined, so handles can only be held by pointer, and the compiler rejects a
// stream where a recogniser is expected. The Recognizer above is unrelated to the
// ravlen::Recognizer interface.
struct Stream;

static_assert(sizeof(void*) == 8, "the layout below is the LP64 one");
static_assert(sizeof(FeatureConfig) == 8);
static_assert(sizeof(WhisperModelConfig) == 48);
static_assert(sizeof(SenseVoiceModelConfig) == 24);
static_assert(sizeof(MoonshineModelConfig) == 40);
static_assert(sizeof(FireRedAsrModelConfig) == 16);
static_assert(sizeof(CanaryModelConfig) == 40);
static_assert(sizeof(FunAsrNanoModelConfig) == 88);
static_assert(sizeof(Qwen3AsrModelConfig) == 64);
static_assert(sizeof(CohereTranscribeModelConfig) == 32);
static_assert(sizeof(ModelConfig) == 504);
// 24 (transducer) + 8 + 8 + 48 (whisper) + 8 = 96. This also covers TransducerModelConfig and
// OneModelConfig, which have no size assertion of their own.
static_assert(offsetof(ModelConfig, tokens) == 96);
static_assert(offsetof(ModelConfig, num_threads) == 104);
static_assert(offsetof(ModelConfig, provider) == 112);
static_assert(offsetof(ModelConfig, model_type) == 120);
static_assert(offsetof(ModelConfig, sense_voice) == 152);
static_assert(offsetof(ModelConfig, canary) == 248);
static_assert(offsetof(ModelConfig, funasr_nano) == 312);
static_assert(offsetof(ModelConfig, qwen3_asr) == 408);
static_assert(offsetof(ModelConfig, cohere_transcribe) == 472);
static_assert(sizeof(LmConfig) == 16);
static_assert(sizeof(HomophoneReplacerConfig) == 24);
static_assert(sizeof(RecognizerConfig) == 608);
static_assert(offsetof(RecognizerConfig, model_config) == 8);
// Offsets from the start of the whole record: 8 for the feature settings plus 96 inside
// ModelConfig gives 104.
static_assert(offsetof(RecognizerConfig, model_config) + offsetof(ModelConfig, tokens) == 104);
static_assert(offsetof(RecognizerConfig, model_config) + offsetof(ModelConfig, num_threads) == 112);
static_assert(offsetof(RecognizerConfig, model_config) + offsetof(ModelConfig, model_type) == 128);
static_assert(offsetof(RecognizerConfig, lm_config) == 512);
static_assert(offsetof(RecognizerConfig, decoding_method) == 528);
static_assert(offsetof(RecognizerConfig, max_active_paths) == 536);
static_assert(offsetof(RecognizerConfig, hotwords_file) == 544);
static_assert(offsetof(RecognizerConfig, hotwords_score) == 552);
static_assert(offsetof(RecognizerConfig, rule_fsts) == 560);
static_assert(offsetof(RecognizerConfig, rule_fars) == 568);
static_assert(offsetof(RecognizerConfig, blank_penalty) == 576);
static_assert(offsetof(RecognizerConfig, hr) == 584);
static_assert(sizeof(RecognizerResult) == 128);
static_assert(offsetof(RecognizerResult, json) == 40);
static_assert(offsetof(RecognizerResult, durations) == 72);
static_assert(offsetof(RecognizerResult, segment_count) == 120);

}  // namespace ravlen::sherpa

extern "C" {
// The caller owns the returned handle and gives it back through
// SherpaOnnxDestroyOfflineRecognizer, not through delete.
const ravlen::sherpa::Recognizer* SherpaOnnxCreateOfflineRecognizer(const ravlen::sherpa::RecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const ravlen::sherpa::Recognizer* recognizer);
const ravlen::sherpa::Stream* SherpaOnnxCreateOfflineStream(const ravlen::sherpa::Recognizer* recognizer);
void SherpaOnnxDestroyOfflineStream(const ravlen::sherpa::Stream* stream);
// The count is 32-bit, so a size_t length must be checked or known to fit before narrowing; at 16
// kHz the limit is about 37 hours.
void SherpaOnnxAcceptWaveformOffline(const ravlen::sherpa::Stream* stream, int32_t sample_rate, const float* samples,
                                     int32_t n);
// Comes after the samples were accepted and before the result is read. It returns nothing: the
// outcome stays in the stream.
void SherpaOnnxDecodeOfflineStream(const ravlen::sherpa::Recognizer* recognizer, const ravlen::sherpa::Stream* stream);
// The text is released with SherpaOnnxDestroyOfflineStreamResultJson, so copy or parse what is
// needed before that.
const char* SherpaOnnxGetOfflineStreamResultAsJson(const ravlen::sherpa::Stream* stream);
void SherpaOnnxDestroyOfflineStreamResultJson(const char* json);
const char* SherpaOnnxGetVersionStr();
}
