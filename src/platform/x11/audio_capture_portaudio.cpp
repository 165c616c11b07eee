// Capture through PortAudio (ALSA, or PulseAudio behind it), which the Linux build links.
#include <portaudio.h>

#include <algorithm>
#include <mutex>

#include "platform/audio_capture.h"
#include "platform/capture_buffer.h"
#include "platform/x11/audio_capture_portaudio.h"

namespace platform::audio {
namespace {

// A device that has gone since it was listed (a microphone pulled out) has no information.
constexpr char kDeviceGone[] = "the input device is gone";

// PortAudio's set-up and tear-down calls are not thread-safe: every caller here takes turns.
std::mutex& pa_lock() {
    static std::mutex m;
    return m;
}

// PortAudio is initialised once per host and kept while any device or stream of it lives.
class Library {
public:
    static shell::Result<std::shared_ptr<Library>> open() {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaError e = Pa_Initialize();
        if (e != paNoError) return shell::err(Pa_GetErrorText(e));
        return std::shared_ptr<Library>(new Library());
    }
    ~Library() {
        std::lock_guard<std::mutex> g(pa_lock());
        Pa_Terminate();
    }

private:
    Library() = default;
};

// The real-time callback only copies into the capture buffer and counts what went wrong.
class Stream : public InputStream {
public:
    Stream(std::shared_ptr<Library> lib, const InputConfig& config)
        : lib_(std::move(lib)), channels_(config.channels), buffer_(capture_capacity(config), config.channels) {}
    ~Stream() override {
        std::lock_guard<std::mutex> g(pa_lock());
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }
    shell::Result<void> open(PaDeviceIndex device, double rate) {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (!info) return shell::err(kDeviceGone);
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = channels_;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = info->defaultHighInputLatency;
        const PaError e = Pa_OpenStream(&stream_, &in, nullptr, rate, paFramesPerBufferUnspecified,
                                        paNoFlag, &Stream::callback, this);
        if (e != paNoError) {
            stream_ = nullptr;
            return shell::err(Pa_GetErrorText(e));
        }
        return {};
    }
    shell::Result<void> start() override {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaError e = Pa_StartStream(stream_);
        if (e != paNoError) return shell::err(Pa_GetErrorText(e));
        return {};
    }
    void take(std::vector<float>& out) override { buffer_.take(out); }
    std::vector<std::string> take_errors() override { return buffer_.take_errors(); }

private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* self_ptr) {
        auto* self = static_cast<Stream*>(self_ptr);
        if (flags & paInputOverflow) self->buffer_.note_overflow();
        if (input) self->buffer_.put(static_cast<const float*>(input), frames * self->channels_);
        return paContinue;
    }

    std::shared_ptr<Library> lib_;
    uint16_t channels_;
    CaptureBuffer buffer_;
    PaStream* stream_ = nullptr;
};

class Device : public InputDevice {
public:
    Device(std::shared_ptr<Library> lib, PaDeviceIndex index) : lib_(std::move(lib)), index_(index) {}
    shell::Result<InputConfig> default_config() override {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info) return shell::err(kDeviceGone);
        if (info->maxInputChannels < 1) return shell::err("the device has no input channels");
        // Mono or stereo: the sound servers behind PortAudio report dozens of virtual channels.
        return InputConfig{static_cast<float>(info->defaultSampleRate),
                           static_cast<uint16_t>(std::min(info->maxInputChannels, 2))};
    }
    shell::Result<std::unique_ptr<InputStream>> open(const InputConfig& config) override {
        auto s = std::make_unique<Stream>(lib_, config);
        auto r = s->open(index_, config.sample_rate);
        if (!r) return shell::err(r.error());
        return std::unique_ptr<InputStream>(std::move(s));
    }

private:
    std::shared_ptr<Library> lib_;
    PaDeviceIndex index_;
};

class PortAudioHost : public Host {
public:
    std::unique_ptr<InputDevice> default_input_device() override {
        auto lib = Library::open();
        if (!lib) return nullptr;
        PaDeviceIndex index;
        {
            std::lock_guard<std::mutex> g(pa_lock());
            index = Pa_GetDefaultInputDevice();
        }
        if (index == paNoDevice) return nullptr;
        return std::make_unique<Device>(lib.value(), index);
    }
};

}  // namespace

std::unique_ptr<Host> make_default_host() { return std::make_unique<PortAudioHost>(); }

shell::Result<std::unique_ptr<InputDevice>> portaudio_input_device(int index) {
    auto lib = Library::open();
    if (!lib) return shell::err(lib.error());
    return std::unique_ptr<InputDevice>(std::make_unique<Device>(lib.value(), index));
}

}  // namespace platform::audio
