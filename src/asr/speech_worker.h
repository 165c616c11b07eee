#pragma once
// One listening: the worker thread that collects audio while the push-to-talk key is held and
// recognizes each utterance, and the audio helpers it runs on.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "asr/model_files.h"
#include "base/result.h"
#include "platform/audio_capture.h"

namespace mewlark::asr {

// An offline recognizer loaded for one listening.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    // Recognizes 16 kHz mono samples; the text as the model gives it.
    virtual std::string recognize(const std::vector<float>& samples_16k) = 0;
};
using RecognizerFactory = std::function<base::Result<std::unique_ptr<Recognizer>>(const ListenFiles&)>;

// Everything outside the worker it talks to.
struct WorkerIo {
    RecognizerFactory make_recognizer;
    std::function<std::unique_ptr<platform::audio::Host>()> make_host;
    Emit emit;
    std::function<void(std::chrono::milliseconds)> sleep;
    // With the key up: returns when `ptt_down` is set, `running` is cleared, or a while has passed.
    std::function<void(const std::atomic<bool>& ptt_down, const std::atomic<bool>& running)> wait_key;
};

inline constexpr std::chrono::milliseconds kWorkerCycle{30};
// How often a worker waiting with the key up throws away what was captured meanwhile: well
// inside the capture's 20 seconds, so its buffer never fills.
inline constexpr std::chrono::milliseconds kKeyUpLook{1000};
// How long a release waits for the last held audio still on its way from the device.
inline constexpr std::chrono::milliseconds kTailLimit{300};

// Thread body: runs until `running` is cleared, then releases everything and reports "stopped".
void speech_worker(ListenFiles files, std::shared_ptr<std::atomic<bool>> running,
                   std::shared_ptr<std::atomic<bool>> ptt_down, WorkerIo io);

// Mean of each frame of `channels` interleaved samples (a short last frame still divides by
// `channels`), appended to out.
void downmix_append(const float* interleaved, std::size_t count, uint16_t channels, std::vector<float>& out);

// Linear resampling from `rate` Hz to 16 kHz; a rate within 1 Hz of 16000 passes unchanged.
std::vector<float> to_16k(const std::vector<float>& samples, float rate);

}  // namespace mewlark::asr
