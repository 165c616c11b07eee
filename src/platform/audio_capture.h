#pragma once
// Microphone capture: the default input device of the default audio host. The audio layer's own
// thread only hands interleaved 32-bit float samples over (see capture_buffer.h); the reader takes
// them out whenever it likes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::audio {

struct InputConfig {
    float sample_rate = 0.0f;  // Hz
    uint16_t channels = 0;
};

// Seconds of audio a stream holds for its reader: the longest utterance, so a reader busy with one
// recognition loses nothing.
inline constexpr std::size_t kCaptureSeconds = 20;
inline std::size_t capture_capacity(const InputConfig& c) {
    return static_cast<std::size_t>(c.sample_rate) * c.channels * kCaptureSeconds;
}

// Releasing the stream stops the capture and its thread.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual base::Result<void> start() = 0;
    // Moves the interleaved samples captured since the last call to the end of `out`.
    virtual void take(std::vector<float>& out) = 0;
    // The errors the capture reported since the last call; the capture goes on.
    virtual std::vector<std::string> take_errors() = 0;
    // Frames the device has captured since the capture began, handed over or still on their way
    // (large capture buffers hand audio over up to one buffer late); never less than handed over.
    virtual uint64_t frames_now() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual base::Result<InputConfig> default_config() = 0;
    // A stream of interleaved samples at the configuration's rate and channel count.
    virtual base::Result<std::unique_ptr<InputStream>> open(const InputConfig& config) = 0;
};

class Host {
public:
    virtual ~Host() = default;
    // Null when there is no input device.
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The real host (PortAudio). Errors are the audio layer's one-line texts.
std::unique_ptr<Host> make_default_host();

}  // namespace platform::audio
