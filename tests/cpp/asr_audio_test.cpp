// The listening's audio arithmetic: frames down-mixed to mono, utterances converted to 16 kHz.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asr/speech_worker.h"
#include "base/utf8.h"

namespace mewlark::asr {
namespace {

// downmix_append takes its length in samples, not frames. It appends one mean per frame to `out`
// and keeps what is already there.
TEST(AsrAudio, DownMixIsTheMeanOfEachFrame) {
    struct Case {
        const char* name;
        uint16_t channels;
        std::vector<float> in;
        std::vector<float> out;
    };
    // In the odd-length row, {1, 3} gives 2, and the lone trailing 5 is divided by 2, giving 2.5.
    // In the three-channel row, {0.3, 0.3, 0.3} gives 0.3, and the short frame {0.9, 0.0} gives
    // 0.9 / 3 = 0.3.
    const Case cases[] = {
        {"mono passes", 1, {0.5f, -0.25f, 1.0f}, {0.5f, -0.25f, 1.0f}},
        {"stereo: mean of left and right", 2, {1.0f, 0.0f, 0.5f, 0.25f, -1.0f, 1.0f}, {0.5f, 0.375f, 0.0f}},
        // a short last frame still divides by the full channel count
        {"stereo, odd length", 2, {1.0f, 3.0f, 5.0f}, {2.0f, 2.5f}},
        {"three channels", 3, {0.3f, 0.3f, 0.3f, 0.9f, 0.0f}, {0.3f, 0.3f}},
        {"empty buffer", 2, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinel 7.0 must survive at index 0, which proves the output is appended and not
        // overwritten.
        std::vector<float> out = {7.0f};  // appends after what is there
        downmix_append(c.in.data(), c.in.size(), c.channels, out);
        ASSERT_EQ(out.size(), c.out.size() + 1);
        EXPECT_FLOAT_EQ(out[0], 7.0f);
        for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_FLOAT_EQ(out[i + 1], c.out[i]) << i;
    }
}

// to_16k resamples by the ratio rate / 16000, reading input positions i × ratio.
TEST(AsrAudio, ConversionTo16kHz) {
    auto ramp = [](std::size_t n) {
        std::vector<float> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
        return v;
    };
    struct Case {
        const char* name;
        float rate;
        std::vector<float> in;
        std::vector<float> out;
    };
    // The output lengths match the input length divided by the ratio, rounded down. For 48 kHz, 11
    // / 3 gives 3 samples, read at 0, 3 and 6. For 44.1 kHz, 12 / 2.75625 gives 4. For 8 kHz, 3 /
    // 0.5 gives 6.
    const Case cases[] = {
        {"16 kHz passes unchanged", 16000.0f, {0.1f, -0.2f, 0.3f}, {0.1f, -0.2f, 0.3f}},
        {"within 1 Hz of 16 kHz passes unchanged", 16000.9f, {0.1f, -0.2f, 0.3f}, {0.1f, -0.2f, 0.3f}},
        {"48 kHz takes every third sample", 48000.0f, {1, 9, 9, 2, 9, 9, 3, 9, 9, 4, 9}, {1, 2, 3}},
        // 44.1 kHz: ratio 2.75625, 12 samples give 4; a ramp interpolates to the positions themselves
        {"44.1 kHz interpolates", 44100.0f, ramp(12), {0.0f, 2.75625f, 5.5125f, 8.26875f}},
        // 8 kHz: ratio 0.5; past the end the last sample is held
        {"8 kHz holds the last sample", 8000.0f, ramp(3), {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.0f}},
        {"empty", 48000.0f, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = to_16k(c.in, c.rate);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
    }
}

// Whitespace is stripped from both ends, including the Unicode spaces U+3000, U+00A0 and U+2003.
// The space between "a" and "b" stays.
TEST(AsrAudio, RecognizedTextIsTrimmedOfUnicodeSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"  你好 ", "你好"},
        {"\u3000你好\u3000\n", "你好"},
        {"\t \r\n", ""},
        {"\u00a0a b\u2003", "a b"},
        {"喵", "喵"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::trim_space(in), out) << in;
}

}  // namespace
}  // namespace mewlark::asr
