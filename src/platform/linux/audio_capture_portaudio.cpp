// Capture through PortAudio (ALSA, or PulseAudio behind it), which the Linux build links.
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/audio_capture.h"
#include "platform/capture_buffer.h"
#include "platform/linux/audio_capture_portaudio.h"

namespace platform::audio {
namespace {

// A device that has gone since it was listed (a microphone pulled out) has no information.
constexpr char kDeviceGone[] = "the input device is gone";

// Seconds of audio per callback. The sound server's and PortAudio's threads wake once per buffer,
// which with the platform's default size costs a few percent of a core for a listening that
// mostly waits; the reader waits on a release for the buffer that holds its end (frames_now).
// 80 ms: PulseAudio behind ALSA hands 85 ms buffers over in pairs, 80 ms ones evenly.
constexpr double kCaptureBufferSeconds = 0.080;
// The device holds at most two buffers; a clock further ahead of what was handed over is wrong.
constexpr double kMostInFlightSeconds = 2 * kCaptureBufferSeconds;
// How far the capture clock may move forward per second of audio, against the steady clock.
constexpr double kMostDrift = 0.005;

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// PortAudio's set-up and tear-down calls are not thread-safe: every caller here takes turns.
std::mutex& pa_lock() {
    static std::mutex m;
    return m;
}

// PortAudio is initialised once per host and kept while any device or stream of it lives.
class Library {
public:
    static base::Result<std::shared_ptr<Library>> open() {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaError e = Pa_Initialize();
        if (e != paNoError) return base::err(Pa_GetErrorText(e));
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
        : lib_(std::move(lib)),
          channels_(config.channels),
          rate_(config.sample_rate),
          buffer_(capture_capacity(config), config.channels) {}
    ~Stream() override {
        std::lock_guard<std::mutex> g(pa_lock());
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }
    base::Result<void> open(PaDeviceIndex device, double rate) {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
        if (!info) return base::err(kDeviceGone);
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = channels_;
        in.sampleFormat = paFloat32;
        in.suggestedLatency = info->defaultHighInputLatency;
        const auto frames = static_cast<unsigned long>(rate * kCaptureBufferSeconds);
        const PaError e = Pa_OpenStream(&stream_, &in, nullptr, rate, frames, paNoFlag, &Stream::callback, this);
        if (e != paNoError) {
            stream_ = nullptr;
            return base::err(Pa_GetErrorText(e));
        }
        return {};
    }
    base::Result<void> start() override {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaError e = Pa_StartStream(stream_);
        if (e != paNoError) return base::err(Pa_GetErrorText(e));
        return {};
    }
    void take(std::vector<float>& out) override { buffer_.take(out); }
    std::vector<std::string> take_errors() override { return buffer_.take_errors(); }
    uint64_t frames_now() override {
        const std::size_t written = buffer_.frames_written();
        if (!origin_known_.load(std::memory_order_acquire)) return written;
        const double ahead = (seconds_now() - origin_.load(std::memory_order_relaxed)) *
                                 static_cast<double>(rate_) -
                             static_cast<double>(written);
        if (!(ahead > 0.0)) return written;
        return written + static_cast<uint64_t>(std::min(ahead, kMostInFlightSeconds * rate_));
    }

private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* self_ptr) {
        auto* self = static_cast<Stream*>(self_ptr);
        if (flags & paInputOverflow) self->buffer_.note_overflow();
        if (!input) return paContinue;
        // When frame 0 was captured, taking this buffer's last frame as captured now (the capture
        // times the sound servers report through PortAudio are not to be trusted). A buffer handed
        // over late would put the clock behind, so it only moves forward by drift, or anew after
        // lost input.
        const double candidate =
            seconds_now() - static_cast<double>(self->buffer_.frames_written() + frames) / self->rate_;
        const double was = self->origin_.load(std::memory_order_relaxed);
        const bool anew = !self->origin_known_.load(std::memory_order_relaxed) || (flags & paInputOverflow);
        self->origin_.store(anew ? candidate
                                 : std::min(candidate, was + static_cast<double>(frames) / self->rate_ * kMostDrift),
                            std::memory_order_relaxed);
        self->origin_known_.store(true, std::memory_order_release);
        self->buffer_.put(static_cast<const float*>(input), frames * self->channels_);
        return paContinue;
    }

    std::shared_ptr<Library> lib_;
    uint16_t channels_;
    float rate_;
    CaptureBuffer buffer_;
    std::atomic<double> origin_{0.0};
    std::atomic<bool> origin_known_{false};
    PaStream* stream_ = nullptr;
};

class Device : public InputDevice {
public:
    Device(std::shared_ptr<Library> lib, PaDeviceIndex index) : lib_(std::move(lib)), index_(index) {}
    base::Result<InputConfig> default_config() override {
        std::lock_guard<std::mutex> g(pa_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (!info) return base::err(kDeviceGone);
        if (info->maxInputChannels < 1) return base::err("the device has no input channels");
        // Mono or stereo: the sound servers behind PortAudio report dozens of virtual channels.
        return InputConfig{static_cast<float>(info->defaultSampleRate),
                           static_cast<uint16_t>(std::min(info->maxInputChannels, 2))};
    }
    base::Result<std::unique_ptr<InputStream>> open(const InputConfig& config) override {
        auto s = std::make_unique<Stream>(lib_, config);
        auto r = s->open(index_, config.sample_rate);
        if (!r) return base::err(r.error());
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

base::Result<std::unique_ptr<InputDevice>> portaudio_input_device(int index) {
    auto lib = Library::open();
    if (!lib) return base::err(lib.error());
    return std::unique_ptr<InputDevice>(std::make_unique<Device>(lib.value(), index));
}

}  // namespace platform::audio
