#pragma once
// The hand-over of captured samples from the audio layer's real-time thread to the thread that
// reads them: a single-producer single-consumer ring of whole frames. The capture side never
// allocates, locks, waits or prints; what it could not hand over is counted, and the reading side
// turns the counts into error texts.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace platform::audio {

inline constexpr char kInputOverflow[] = "input overflow";
inline constexpr char kCaptureBufferFull[] = "capture buffer full, samples dropped";

class CaptureBuffer {
public:
    // Room for `capacity` samples, cut down to whole frames of `frame` samples.
    CaptureBuffer(std::size_t capacity, std::size_t frame)
        : frame_(std::max<std::size_t>(frame, 1)),
          capacity_(std::max(capacity / frame_, std::size_t{1}) * frame_),
          ring_(new float[capacity_]) {}

    // Capture thread: appends the whole frames of `interleaved` that fit; the rest is dropped and
    // counted.
    void put(const float* interleaved, std::size_t count) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t room = capacity_ - (head - tail);
        std::size_t n = count - count % frame_;
        if (n > room) n = room - room % frame_;
        if (n < count) dropped_.fetch_add(1, std::memory_order_relaxed);
        if (n == 0) return;
        const std::size_t at = head % capacity_;
        const std::size_t first = std::min(n, capacity_ - at);
        std::memcpy(ring_.get() + at, interleaved, first * sizeof(float));
        std::memcpy(ring_.get(), interleaved + first, (n - first) * sizeof(float));
        head_.store(head + n, std::memory_order_release);
    }
    // Capture thread: the device lost input before it reached us.
    void note_overflow() noexcept { overflows_.fetch_add(1, std::memory_order_relaxed); }

    // Reading thread: moves every sample handed over so far to the end of `out`.
    void take(std::vector<float>& out) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t head = head_.load(std::memory_order_acquire);
        const std::size_t n = head - tail;
        if (n == 0) return;
        const std::size_t at = tail % capacity_;
        const std::size_t first = std::min(n, capacity_ - at);
        out.insert(out.end(), ring_.get() + at, ring_.get() + at + first);
        out.insert(out.end(), ring_.get(), ring_.get() + (n - first));
        tail_.store(head, std::memory_order_release);
    }
    // Reading thread: one text per reported problem since the last call, overflows first.
    std::vector<std::string> take_errors() {
        std::vector<std::string> out(overflows_.exchange(0, std::memory_order_relaxed), kInputOverflow);
        out.insert(out.end(), dropped_.exchange(0, std::memory_order_relaxed), kCaptureBufferFull);
        return out;
    }

    std::size_t capacity() const { return capacity_; }
    // Whole frames handed over since the start, dropped ones not counted.
    std::size_t frames_written() const { return head_.load(std::memory_order_acquire) / frame_; }

private:
    const std::size_t frame_;
    const std::size_t capacity_;
    const std::unique_ptr<float[]> ring_;
    // Counts of samples ever written and read; their difference is what the ring holds.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::atomic<std::size_t> overflows_{0};
    std::atomic<std::size_t> dropped_{0};
};

}  // namespace platform::audio
