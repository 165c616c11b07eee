/*
 * Declares the C records and function-pointer types through which the recognizer talks to the
 * sherpa-onnx C API that is opened at run time. The records are passed to the library by address,
 * so member order, types and padding are all part of the contract. The static_asserts at the end
 * stop the build when this platform lays them out differently. The function-pointer types are
 * filled by dlsym in the loader. The two handle types are only held as pointers that the library
 * creates and destroys.
 */
#pragma once
// The part of sherpa-onnx's C API the recognizer calls, declared here because the library ships
// without a header. The records follow the library's layout of the pinned release exactly: the
// loader refuses any other release before one of them crosses over.
#include <cstdint>

namespace mewlark::asr::sherpa {

// Compared exactly with what SherpaOnnxGetVersionStr and SherpaOnnxGetGitSha1 return; both must
// match before any record below is handed over.
inline constexpr char kPinnedVersion[] = "2.0.3";
inline constexpr char kPinnedGitSha1[] = "38016c6e";

// Two int32 members make 8 bytes, which is why model_config starts at offset 8 in
// OfflineRecognizerConfig.
struct FeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};
// Every sub-record is embedded by value in OfflineModelConfig, so adding, dropping or reordering
// any member shifts every later offset.
struct TransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
struct SingleModelConfig {  // paraformer, NeMo CTC, TDNN, Dolphin, zipformer/WeNet/omnilingual/MedASR/FireRed CTC
    const char* model;
};
struct WhisperModelConfig {
    const char* encoder;
    const char* decoder;
    const char* language;
    const char* task;
    // Four pointers and three int32 make 44 bytes; with 8-byte pointers the record pads to 48, and
    // that padding is counted in the tokens offset below.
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
// Trace with 8-byte pointers: transducer 24, paraformer 8, nemo_ctc 8, whisper 48 and tdnn 8 put
// tokens at 96. Then num_threads at 104, debug at 108, and five pointers from 112 put sense_voice
// at 152.
struct OfflineModelConfig {
    TransducerModelConfig transducer;
    SingleModelConfig paraformer;
    SingleModelConfig nemo_ctc;
    WhisperModelConfig whisper;
    SingleModelConfig tdnn;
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
    SingleModelConfig dolphin;
    SingleModelConfig zipformer_ctc;
    CanaryModelConfig canary;
    SingleModelConfig wenet_ctc;
    SingleModelConfig omnilingual;
    SingleModelConfig medasr;
    FunAsrNanoModelConfig funasr_nano;
    SingleModelConfig fire_red_asr_ctc;
    Qwen3AsrModelConfig qwen3_asr;
    CohereTranscribeModelConfig cohere_transcribe;
};
struct OfflineLmConfig {
    const char* model;
    float scale;
};
struct HomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};
struct OfflineCtcFstDecoderConfig {
    const char* graph;
    int32_t max_active;
};
struct OfflineRecognizerConfig {
    FeatureConfig feat_config;
    OfflineModelConfig model_config;
    OfflineLmConfig lm_config;
    const char* decoding_method;
    int32_t max_active_paths;
    const char* hotwords_file;
    float hotwords_score;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    HomophoneReplacerConfig hr;
    OfflineCtcFstDecoderConfig ctc_fst_decoder_config;
};
// Only `text` is read; the rest of the record belongs to the library.
struct OfflineRecognizerResult {
    const char* text;
};

// Opaque: never dereferenced here, only passed back to the library functions that made them.
struct OfflineRecognizer;
struct OfflineStream;

using GetVersionStrFn = const char* (*)();
using GetGitSha1Fn = const char* (*)();
using CreateOfflineRecognizerFn = const OfflineRecognizer* (*)(const OfflineRecognizerConfig*);
using DestroyOfflineRecognizerFn = void (*)(const OfflineRecognizer*);
using CreateOfflineStreamFn = const OfflineStream* (*)(const OfflineRecognizer*);
using DestroyOfflineStreamFn = void (*)(const OfflineStream*);
using AcceptWaveformOfflineFn = void (*)(const OfflineStream*, int32_t sample_rate, const float* samples, int32_t n);
using DecodeOfflineStreamFn = void (*)(const OfflineRecognizer*, const OfflineStream*);
using GetOfflineStreamResultFn = const OfflineRecognizerResult* (*)(const OfflineStream*);
using DestroyOfflineRecognizerResultFn = void (*)(const OfflineRecognizerResult*);

}  // namespace mewlark::asr::sherpa

// Offsets checked against the pinned release: its debug print of a configuration whose every slot
// held a distinct marker shows each member read from exactly these places, and nothing past the end.
#include <cstddef>
static_assert(offsetof(mewlark::asr::sherpa::OfflineModelConfig, tokens) == 96);
static_assert(offsetof(mewlark::asr::sherpa::OfflineModelConfig, sense_voice) == 152);
static_assert(offsetof(mewlark::asr::sherpa::OfflineRecognizerConfig, model_config) == 8);
// lm_config at 512 means OfflineModelConfig spans 504 bytes, from offset 8.
static_assert(offsetof(mewlark::asr::sherpa::OfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(mewlark::asr::sherpa::OfflineRecognizerConfig, hr) == 584);
static_assert(offsetof(mewlark::asr::sherpa::OfflineRecognizerConfig, ctc_fst_decoder_config) == 608);
// The FST decoder record is a pointer plus an int32, padded to 16 bytes: 608 + 16 = 624, so
// nothing follows it.
static_assert(sizeof(mewlark::asr::sherpa::OfflineRecognizerConfig) == 624);
