// The yarn window's origin arithmetic and the yarn records as the pages receive them.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "yarn/yarn_host.h"

namespace mewlark {
namespace {

// In the expected origins, half the width and height is taken from the point and the result is
// rounded half away from zero, and anything outside the int32_t range or not finite gives no
// origin at all.
TEST(YarnWindowOrigin, CentresTheWindowRoundingHalvesAwayFromZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double x, y, w, h;
        std::optional<std::pair<int32_t, int32_t>> origin;
    };
    // For example, 55 by 57 at (500, 400) gives 472.5 and 371.5, which round to 473 and 372. The
    // "largest x after the half width" case gives 2147483675 - 28 = 2147483647, which still fits.
    // In "-3e9 in y", -3e9 - 28 is below the int32_t range.
    for (const Case& c : std::vector<Case>{
             {"56 px window", 500, 400, 56, 56, {{472, 372}}},
             {"70 px window at 125 %", 500, 400, 70, 70, {{465, 365}}},
             {"odd size leaves a half", 500, 400, 55, 57, {{473, 372}}},
             {"positive half goes up", 500.5, 400.5, 56, 56, {{473, 373}}},
             {"negative half goes down", -0.5, -10.5, 0, 0, {{-1, -11}}},
             {"below a half", 10.4, -10.4, 0, 0, {{10, -10}}},
             {"left monitor", -1000, 300, 56, 56, {{-1028, 272}}},
             {"largest x", 2147483647.4, 0, 0, 0, {{2147483647, 0}}},
             {"largest x after the half width", 2147483675.0, 0, 56, 56, {{2147483647, -28}}},
             {"just past the largest x", 2147483647.5, 0, 0, 0, std::nullopt},
             {"smallest y", 0, -2147483648.4, 0, 0, {{0, -2147483648}}},
             {"just past the smallest y", 0, -2147483648.5, 0, 0, std::nullopt},
             {"3e9", 3e9, 0, 0, 0, std::nullopt},
             {"-3e9 in y", 0, -3e9, 56, 56, std::nullopt},
             {"NaN", nan, 0, 0, 0, std::nullopt},
             {"infinite y", 0, inf, 56, 56, std::nullopt},
             {"negative infinity", -inf, 0, 0, 0, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        auto o = yarn_window_origin(c.x, c.y, c.w, c.h);
        // If presence differs, the test stops here, so an empty expected origin is never
        // dereferenced below.
        ASSERT_EQ(o.has_value(), c.origin.has_value());
        if (o) {
            EXPECT_EQ(o->x, c.origin->first);
            EXPECT_EQ(o->y, c.origin->second);
        }
    }
}

// The expected texts fix several rules. Keys follow the order the fields are declared in, not
// alphabetical order. Doubles always carry a decimal point (-2 prints as -2.0), while the integer
// fields of MonitorArea and YarnBat's direction stay integers. NaN prints as null. An unset
// optional area list leaves out the "areas" key, but an empty list prints as [].
TEST(YarnRecords, KeysInDeclaredOrderAndNonFiniteAsNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<MonitorArea> two = {{-1920, 0, 1920, 1040, 1.0}, {0, 24, 2560, 1416, 1.25}};
    struct Case {
        const char* what;
        shell::OrderedJson json;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"ball", to_json(BallState{1.5, -2, true, nan, 3, false}),
              R"({"x":1.5,"y":-2.0,"held":true,"vx":null,"vy":3.0,"visible":false})"},
             {"reset", to_json(YarnReset{10, 20, 1.25, two, MouseSample{3, 4, true}}),
              R"({"x":10.0,"y":20.0,"scale":1.25,"areas":[{"x":-1920,"y":0,"width":1920,"height":1040,"scale":1.0},)"
              R"({"x":0,"y":24,"width":2560,"height":1416,"scale":1.25}],"mouse":{"x":3.0,"y":4.0,"down":true}})"},
             {"input without areas", to_json(YarnInput{1, 2, false, 1.0, std::nullopt}),
              R"({"x":1.0,"y":2.0,"down":false,"scale":1.0})"},
             {"input with an empty layout", to_json(YarnInput{1, 2, true, 2.0, std::vector<MonitorArea>{}}),
              R"({"x":1.0,"y":2.0,"down":true,"scale":2.0,"areas":[]})"},
             {"bat", to_json(YarnBat{100.5, 200, -1}), R"({"x":100.5,"y":200.0,"direction":-1})"},
         }) {
        // The whole serialised text is compared, so key order and number formatting both count,
        // not just the values.
        EXPECT_EQ(shell::json_text(c.json), c.text) << c.what;
    }
}

}  // namespace
}  // namespace mewlark
