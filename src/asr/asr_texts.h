/*
 * Holds every fixed text the voice input uses, as constexpr char arrays. These cover the model's
 * file names and folders, the server paths added to the download base, log-line prefixes, the
 * answers and state words sent to pages, and the texts shown to the user. Callers join most of
 * them with a file name, a folder, a status or a library message.
 */
#pragma once
// The voice input's own texts: file names, answers, events, log lines and error texts.

namespace mewlark::asr {

// Together with kTokensFileName, this names the pair of files that must both be usable in the same
// folder.
inline constexpr char kModelFileName[] = "model.int8.onnx";
inline constexpr char kTokensFileName[] = "tokens.txt";
// This folder is relative to the application-data folder.
inline constexpr char kModelSubdir[] = "models/sense-voice";
// A relative path, so it is resolved against the process's working directory; it is checked before
// the data folder's copy.
inline constexpr char kDevModelDir[] = "../../sherpa";
// Appended to the download base to make the address the model is fetched from.
inline constexpr char kModelSource[] = "/sense-voice/model.int8.onnx";
inline constexpr char kTokensSource[] = "/sense-voice/tokens.txt";
inline constexpr char kModelDownloadedLine[] = "[mewlark] asr model downloaded to ";
inline constexpr char kDevModelLine[] = "[mewlark:asr] using dev model dir: ";
// Followed by the folder that was searched and then kNotReadyTail.
inline constexpr char kNotReadyHead[] = "模型未就绪:请下载 sherpa-onnx SenseVoice int8 解压到 ";
inline constexpr char kNotReadyTail[] = "(需 model.int8.onnx 和 tokens.txt)";
inline constexpr char kDownloadHead[] = "下载 ";
inline constexpr char kDownloadSep[] = ": ";
// Used in place of kDownloadSep, and followed by the HTTP status code and its reason phrase.
inline constexpr char kDownloadHttpFailed[] = " 失败:HTTP ";
// after kDownloadHead + file + kDownloadSep: the server stopped sending
inline constexpr char kDownloadStalled[] = "下载停滞：服务器一分钟内每秒传来不到 1 KiB，已停止，请稍后重试";
// after kDownloadHead + file + kDownloadSep: what arrived is not the file asked for
inline constexpr char kNotAModel[] = "收到的不是语音模型文件";
// The token-list counterpart of kNotAModel, refused under the same conditions.
inline constexpr char kNotATokenList[] = "收到的不是语音模型的词表文件";
inline constexpr char kLanguageAuto[] = "auto";
inline constexpr char kProviderCpu[] = "cpu";
// Together with kAnswerAlready, these are start_listening's answers for a new worker and for one
// already running.
inline constexpr char kStateListening[] = "listening";
inline constexpr char kAnswerAlready[] = "already";
inline constexpr char kStateErrorPrefix[] = "error: ";
inline constexpr char kStateStopped[] = "stopped";
inline constexpr char kListeningLineHead[] = "[mewlark:asr] listening, src_rate=";
inline constexpr char kListeningLineChannels[] = ", ch=";
inline constexpr char kAsrLinePrefix[] = "[mewlark:asr] ";
inline constexpr char kStreamErrorLine[] = "[mewlark:asr] stream error: ";
inline constexpr char kRecognizerInitFailed[] = "识别器初始化: ";
inline constexpr char kCreateRecognizerFailed[] = "Failed to create recognizer";
inline constexpr char kNoMicrophone[] = "没有可用麦克风设备";
inline constexpr char kReadConfigFailed[] = "读取麦克风配置: ";
inline constexpr char kOpenMicrophoneFailed[] = "打开麦克风: ";
inline constexpr char kStartCaptureFailed[] = "启动采集: ";

}  // namespace mewlark::asr
