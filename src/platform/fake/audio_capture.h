/*
 * The host hands out a Device only while the script says one exists; opening it makes a
 * CaptureBuffer, attaches it to the shared AudioLine and wraps it in a Stream. Starting the stream
 * marks the line running, so the test's deliver calls reach that buffer, and destroying the stream
 * marks it stopped and drops the line's hold on the buffer. The Stream's take and take_errors read
 * back what the test put in or reported through the line.
 */
#pragma once
// A scripted microphone for tests: the test pushes buffers as if the audio thread delivered them,
// through the same hand-over the real capture uses.
#include <mutex>
#include <optional>

#include "platform/audio_capture.h"
#include "platform/capture_buffer.h"

namespace platform::fake {

// Each field scripts one answer: has_device false makes default_input_device return null, config
// is what default_config returns (16000 Hz mono unless set), and open_error or start_error fail
// open or start with that text.
struct AudioScript {
    bool has_device = true;
    base::Result<audio::InputConfig> config = audio::InputConfig{16000.0f, 1};
    std::optional<std::string> open_error;
    std::optional<std::string> start_error;
};

// Shared between the test and the streams it hands out.
class AudioLine {
public:
    // Delivers one interleaved buffer to the running stream, if any; false when none runs.
    bool deliver(const std::vector<float>& interleaved) {
        std::lock_guard<std::mutex> g(lock_);
        // A buffer delivered after open but before start is refused, because running_ only turns
        // true in start.
        if (!running_ || !buffer_) return false;
        buffer_->put(interleaved.data(), interleaved.size());
        return true;
    }
    // The device reports lost input, as a real one does in its callback.
    void report_overflow() {
        std::lock_guard<std::mutex> g(lock_);
        if (buffer_) buffer_->note_overflow();
    }
    // Frames the scripted device holds that it has not delivered yet.
    void set_in_device(uint64_t frames) {
        std::lock_guard<std::mutex> g(lock_);
        in_device_ = frames;
    }
    uint64_t in_device() const {
        std::lock_guard<std::mutex> g(lock_);
        return in_device_;
    }
    bool running() const {
        std::lock_guard<std::mutex> g(lock_);
        return running_;
    }
    int streams_opened() const {
        std::lock_guard<std::mutex> g(lock_);
        return opened_;
    }
    void attach(std::shared_ptr<audio::CaptureBuffer> buffer) {
        std::lock_guard<std::mutex> g(lock_);
        buffer_ = std::move(buffer);
        ++opened_;
    }
    void set_running(bool r) {
        std::lock_guard<std::mutex> g(lock_);
        running_ = r;
        // With the buffer dropped, a later set_running(true) without another open still leaves
        // deliver returning false.
        if (!r) buffer_ = nullptr;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<audio::CaptureBuffer> buffer_;
    bool running_ = false;
    int opened_ = 0;
    uint64_t in_device_ = 0;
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
        Stream(AudioScript s, std::shared_ptr<AudioLine> l, std::shared_ptr<audio::CaptureBuffer> b)
            : script_(std::move(s)), line_(std::move(l)), buffer_(std::move(b)) {}
        // Ending the stream stops the line, so deliveries after it return false.
        ~Stream() override { line_->set_running(false); }
        base::Result<void> start() override {
            if (script_.start_error) return base::err(*script_.start_error);
            line_->set_running(true);
            return {};
        }
        void take(std::vector<float>& out) override { buffer_->take(out); }
        std::vector<std::string> take_errors() override { return buffer_->take_errors(); }
        // Frames delivered into the buffer plus those the device still holds: 320 written and
        // set_in_device(160) gives 480.
        uint64_t frames_now() override { return buffer_->frames_written() + line_->in_device(); }

    private:
        AudioScript script_;
        std::shared_ptr<AudioLine> line_;
        std::shared_ptr<audio::CaptureBuffer> buffer_;
    };
    class Device : public audio::InputDevice {
    public:
        Device(AudioScript s, std::shared_ptr<AudioLine> l) : script_(std::move(s)), line_(std::move(l)) {}
        base::Result<audio::InputConfig> default_config() override { return script_.config; }
        base::Result<std::unique_ptr<audio::InputStream>> open(const audio::InputConfig& config) override {
            if (script_.open_error) return base::err(*script_.open_error);
            // Capacity comes from capture_capacity for the opened config and the channel count
            // from that config, not from the script.
            auto buffer = std::make_shared<audio::CaptureBuffer>(audio::capture_capacity(config), config.channels);
            line_->attach(buffer);
            return std::unique_ptr<audio::InputStream>(new Stream(script_, line_, std::move(buffer)));
        }

    private:
        AudioScript script_;
        std::shared_ptr<AudioLine> line_;
    };

    AudioScript script_;
    std::shared_ptr<AudioLine> line_;
};

}  // namespace platform::fake
