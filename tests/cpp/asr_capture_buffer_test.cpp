// The hand-over between the capture thread and the speech worker: whole frames in order, across
// threads and around the ring's end, and what did not fit reported instead of lost silently.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/capture_buffer.h"

namespace platform::audio {
namespace {

TEST(AsrCaptureBuffer, HandsOverWholeFramesInOrderAcrossThreads) {
    // Stereo frames numbered k carry (2k, 2k + 1): a torn frame or a lost one shows in the numbers.
    constexpr std::size_t kFrames = 300000;
    CaptureBuffer buffer(1000, 2);
    ASSERT_EQ(buffer.capacity(), 1000u);
    std::atomic<std::size_t> taken{0};  // samples the reader has, so the writer never overfills
    std::thread writer([&] {
        std::vector<float> chunk;
        std::size_t frame = 0;
        while (frame < kFrames) {
            const std::size_t n = std::min<std::size_t>(1 + frame % 97, kFrames - frame);  // varying sizes
            if (frame * 2 + n * 2 - taken.load() > buffer.capacity()) {
                std::this_thread::yield();
                continue;
            }
            chunk.clear();
            for (std::size_t k = frame; k < frame + n; ++k) {
                chunk.push_back(static_cast<float>(2 * k));
                chunk.push_back(static_cast<float>(2 * k + 1));
            }
            buffer.put(chunk.data(), chunk.size());
            frame += n;
        }
    });
    std::vector<float> got;
    while (got.size() < kFrames * 2) {
        buffer.take(got);
        taken = got.size();
        std::this_thread::yield();
    }
    writer.join();
    ASSERT_EQ(got.size(), kFrames * 2);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i)) << i;
    EXPECT_TRUE(buffer.take_errors().empty());
}

TEST(AsrCaptureBuffer, WhatDoesNotFitIsDroppedAndReported) {
    CaptureBuffer buffer(9, 2);  // room for four stereo frames
    ASSERT_EQ(buffer.capacity(), 8u);
    const float a[] = {1, 2, 3, 4, 5, 6};
    buffer.put(a, 6);
    buffer.put(a, 6);  // one frame fits
    buffer.note_overflow();
    buffer.note_overflow();
    std::vector<float> got;
    buffer.take(got);
    EXPECT_EQ(got, (std::vector<float>{1, 2, 3, 4, 5, 6, 1, 2}));
    EXPECT_EQ(buffer.take_errors(), (std::vector<std::string>{"input overflow", "input overflow",
                                                              "capture buffer full, samples dropped"}));
    EXPECT_TRUE(buffer.take_errors().empty());
    // Emptied, it takes a full load again, around the ring's end.
    const float b[] = {7, 8, 9, 10, 11, 12, 13, 14};
    buffer.put(b, 8);
    got.clear();
    buffer.take(got);
    EXPECT_EQ(got, (std::vector<float>(b, b + 8)));
    EXPECT_TRUE(buffer.take_errors().empty());
    buffer.take(got);
    EXPECT_EQ(got.size(), 8u);
}

}  // namespace
}  // namespace platform::audio
