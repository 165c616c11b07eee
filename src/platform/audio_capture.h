#pragma once
// Microphone capture: the default input device of the default audio host, delivering interleaved
// 32-bit float samples to a callback on the audio layer's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/result.h"

namespace platform::audio {

struct InputConfig {
    float sample_rate = 0.0f;  // Hz
    uint16_t channels = 0;
};

using DataCallback = std::function<void(const float* interleaved, std::size_t count)>;
using ErrorCallback = std::function<void(const std::string& error)>;

// Releasing the stream stops the capture and its thread.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual shell::Result<void> start() = 0;
};

class InputDevice {
public:
    virtual ~InputDevice() = default;
    virtual shell::Result<InputConfig> default_config() = 0;
    virtual shell::Result<std::unique_ptr<InputStream>> open(const InputConfig& config, DataCallback on_data,
                                                             ErrorCallback on_error) = 0;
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
