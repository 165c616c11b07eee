// The one UTF-8 module every layer uses: what is well-formed, how faults are mended, where white
// space ends.
#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(BaseUtf8, OnlyWellFormedSequencesAreUtf8) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"cat 喵 😀", true},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xE0\x80\xAF", false},      // overlong "/" in three bytes
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"a\xE5\x96", false},         // cut inside a character
        {"\x80", false},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},  // the last code points of their lengths
    };
    for (const auto& [bytes, ok] : cases) EXPECT_EQ(base::is_utf8(bytes), ok) << bytes;
}

TEST(BaseUtf8, FaultsBecomeOneReplacementPerByteOrPerRun) {
    const std::string r = kFffd;
    struct Case {
        std::string bytes, each_byte, each_run;
    };
    const Case cases[] = {
        {"ok 喵", "ok 喵", "ok 喵"},
        {"a\xE5\x96" "b", "a" + r + r + "b", "a" + r + "b"},  // a cut character
        {"\xF0\x9F\x98", r + r + r, r},                      // also at the end
        {"\xED\xA0\x80", r + r + r, r + r + r},              // a surrogate is never a run
        {"\xC0\xAF", r + r, r + r},                           // nor an overlong form
        {"\xE5\x96\xB5\xFF\x80", "喵" + r + r, "喵" + r + r},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::utf8_lossy(c.bytes, base::Replace::EachByte), c.each_byte) << c.bytes;
        EXPECT_EQ(base::utf8_lossy(c.bytes, base::Replace::EachRun), c.each_run) << c.bytes;
    }
}

TEST(BaseUtf8, TrimsUnicodeSpaceButNeverPartOfACharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"\u3000 你好\u2003\n", "你好"},
        {"\u00a0\u1680\u205f\u202f", ""},
        {"a\u200Bb ", "a\u200Bb"},     // a zero-width space is not white space
        {"\xA0 a", "\xA0 a"},          // a lone byte A0 is not U+00A0
        {" a\xC2", "a\xC2"},            // nor the cut start of one
        {"x\xE3\x80\x80", "x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::trim_space(in), out) << in;
}

// Halves of a character held apart (a text cut between UTF-16 units) are joined; a half that
// stays alone is U+FFFD.
TEST(BaseUtf8, SurrogateHalvesJoinOrBecomeReplacements) {
    const std::string r = kFffd;
    std::string hi, lo;
    base::append_utf8(hi, 0xD83D);
    base::append_utf8(lo, 0xDE3A);
    EXPECT_EQ(hi, "\xED\xA0\xBD");
    const std::pair<std::string, std::string> cases[] = {
        {hi + lo, "😺"},
        {"a" + hi + lo + "b" + hi + lo, "a😺b😺"},
        {hi, r},
        {lo + hi, r + r},             // the wrong order is no character
        {hi + hi + lo, r + "😺"},
        {hi + "x" + lo, r + "x" + r},
        {"喵\xEF\xB7\x90", "喵\xEF\xB7\x90"},  // other text passes as it is
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::wtf8_to_utf8(in), out) << in;
    EXPECT_TRUE(base::wtf8_surrogate_at(hi, 0, true));
    EXPECT_FALSE(base::wtf8_surrogate_at(lo, 0, true));
    EXPECT_TRUE(base::wtf8_surrogate_at(lo, 0, false));
    EXPECT_FALSE(base::wtf8_surrogate_at("喵", 0, true));
}

TEST(BaseUtf8, FirstCharactersCountCodePoints) {
    EXPECT_EQ(base::first_chars("喵a😀b", 3), "喵a😀");
    EXPECT_EQ(base::first_chars("ab", 5), "ab");
    EXPECT_EQ(base::first_chars("喵", 0), "");
}

}  // namespace
