#pragma once
// A scripted microphone for tests: the test pushes buffers as if the audio thread delivered them.
#include <mutex>
#include <optional>

#include "platform/audio_capture.h"

namespace platform::fake {

struct AudioScript {
    bool has_device = true;
    shell::Result<audio::InputConfig> config = audio::InputConfig{16000.0f, 1};
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
};

// Shared between the test and the streams it hands out.
class AudioLine {
public:
    // Delivers one interleaved buffer to the running stream, if any; false when none runs.
    bool deliver(const std::vector<float>& interleaved) {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_ || !on_data_) return false;
        on_data_(interleaved.data(), interleaved.size());
        return true;
    }
    void report_error(const std::string& e) {
        std::lock_guard<std::mutex> g(lock_);
        if (on_error_) on_error_(e);
    }
    bool running() const {
        std::lock_guard<std::mutex> g(lock_);
        return running_;
    }
    int streams_opened() const {
        std::lock_guard<std::mutex> g(lock_);
        return opened_;
    }
    void attach(audio::DataCallback d, audio::ErrorCallback e) {
        std::lock_guard<std::mutex> g(lock_);
        on_data_ = std::move(d);
        on_error_ = std::move(e);
        ++opened_;
    }
    void set_running(bool r) {
        std::lock_guard<std::mutex> g(lock_);
        running_ = r;
        if (!r) {
            on_data_ = nullptr;
            on_error_ = nullptr;
        }
    }

private:
    mutable std::mutex lock_;
    audio::DataCallback on_data_;
    audio::ErrorCallback on_error_;
    bool running_ = false;
    int opened_ = 0;
};

class AudioHost : public audio::Host {
public:
    AudioHost(AudioScript script, std::shared_ptr<AudioLine> line)
        : script_(std::move(script)), line_(std::move(line)) {}

    std::unique_ptr<audio::InputDevice> default_input_device() override {
        if (!script_.has_device) return nullptr;
        return std::make_unique<Device>(script_, line_);
    }

private:
    class Stream : public audio::InputStream {
    public:
        Stream(AudioScript s, std::shared_ptr<AudioLine> l) : script_(std::move(s)), line_(std::move(l)) {}
        ~Stream() override { line_->set_running(false); }
        shell::Result<void> start() override {
            if (script_.start_error) return shell::err(*script_.start_error);
            line_->set_running(true);
            return {};
        }

    private:
        AudioScript script_;
        std::shared_ptr<AudioLine> line_;
    };
    class Device : public audio::InputDevice {
    public:
        Device(AudioScript s, std::shared_ptr<AudioLine> l) : script_(std::move(s)), line_(std::move(l)) {}
        shell::Result<audio::InputConfig> default_config() override { return script_.config; }
        shell::Result<std::unique_ptr<audio::InputStream>> open(const audio::InputConfig&, audio::DataCallback d,
                                                                audio::ErrorCallback e) override {
            if (script_.open_error) return shell::err(*script_.open_error);
            line_->attach(std::move(d), std::move(e));
            return std::unique_ptr<audio::InputStream>(new Stream(script_, line_));
        }

    private:
        AudioScript script_;
        std::shared_ptr<AudioLine> line_;
    };

    AudioScript script_;
    std::shared_ptr<AudioLine> line_;
};

}  // namespace platform::fake
