// Percent-encoding: letters, digits and the caller's marks stay; every other byte becomes %XX.
#include <gtest/gtest.h>

#include "base/percent_encoding.h"

namespace {

TEST(PercentEncoded, KeepsOnlyLettersDigitsAndTheGivenMarks) {
    struct Case {
        std::string_view text, kept, expected;
    };
    const Case cases[] = {
        {"0.14.0-rc.1", base::kUnreservedMarks, "0.14.0-rc.1"},
        {"1.0+build 7/x", base::kUnreservedMarks, "1.0%2Bbuild%207%2Fx"},
        {"/home/cat/a b(1)!.txt", "-_.!~*'()/", "/home/cat/a%20b(1)!.txt"},
        {"\xE7\x8C\xAB%", "/", "%E7%8C%AB%25"},
        {std::string_view("a\0b", 3), "", "a%00b"},
    };
    for (const Case& c : cases) EXPECT_EQ(base::percent_encoded(c.text, c.kept), c.expected) << c.text;
}

}  // namespace
