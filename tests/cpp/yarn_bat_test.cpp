// Whether a bat hits: the pure decision as a table, then the command against fake windows.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "yarn/yarn_ops.h"
#include "yarn_fake_io.h"

namespace mewlark {
namespace {

using namespace std::chrono_literals;
using test::FakeYarnIo;

// Errors are compared as exact strings against the text in the returned Result.
constexpr char kRequestError[] = "Invalid yarn bat request";
constexpr char kStateError[] = "Invalid yarn bat state";
constexpr char kOnlyMain[] = "Only the main window can bat yarn";

// The table pins down several rules. The reach is 48 px at scale 1 and grows with the scale (60 px
// at 1.25), and it includes the boundary. Bats must be spaced by at least 700 ms, inclusive. A
// hidden, held or dragged ball gives a plain false. A bad request or bad state gives an error
// instead, and request checks come first.
TEST(AcceptBat, DecidesByStateDistanceAndSpacing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const MonotonicTime t0 = MonotonicTime{} + 100s;
    // A visible ball centred at (100, 200) that is not held.
    const BallState ball{100, 200, false, 0, 0, true};
    BallState hidden = ball, held = ball, lost = ball;
    hidden.visible = false;
    held.held = true;
    lost.x = nan;
    lost.visible = false;  // the state error comes before the refusal for a hidden ball

    struct Case {
        const char* what;
        BallState ball;
        bool dragging;
        double x, y;
        int32_t direction;
        double scale;
        // This is the time of the previous accepted bat; nullopt means none has been accepted yet.
        std::optional<MonotonicTime> last;
        MonotonicTime now;
        std::optional<bool> accepted;  // nothing: the error below
        const char* error = "";
    };
    // Worked distances: the "60 px" case aims at x 40 against 100, exactly 48 × 1.25; the refused
    // one aims at y 260.01, which is 60.01 px away. The "clock earlier" case puts the last bat 1 s
    // after now, and the result is a refusal, not an error.
    for (const Case& c : std::vector<Case>{
             {"on the ball, first bat", ball, false, 100, 200, 1, 1.0, std::nullopt, t0, true},
             {"to the left", ball, false, 100, 200, -1, 1.0, std::nullopt, t0, true},
             {"exactly 48 px away", ball, false, 148, 200, 1, 1.0, std::nullopt, t0, true},
             {"a hair beyond 48 px", ball, false, 148.0001, 200, 1, 1.0, std::nullopt, t0, false},
             {"48 px above", ball, false, 100, 152, 1, 1.0, std::nullopt, t0, true},
             {"60 px away at scale 1.25", ball, false, 40, 200, 1, 1.25, std::nullopt, t0, true},
             {"beyond 60 px at scale 1.25", ball, false, 100, 260.01, 1, 1.25, std::nullopt, t0, false},
             {"ball hidden", hidden, false, 100, 200, 1, 1.0, std::nullopt, t0, false},
             {"ball held", held, false, 100, 200, 1, 1.0, std::nullopt, t0, false},
             {"ball dragged", ball, true, 100, 200, 1, 1.0, std::nullopt, t0, false},
             {"699 ms after the last", ball, false, 100, 200, 1, 1.0, t0 - 699ms, t0, false},
             {"a nanosecond short of 700 ms", ball, false, 100, 200, 1, 1.0, t0 - 699'999'999ns, t0, false},
             {"700 ms after the last", ball, false, 100, 200, 1, 1.0, t0 - 700ms, t0, true},
             {"a second after the last", ball, false, 100, 200, -1, 1.0, t0 - 1s, t0, true},
             {"clock earlier than the last", ball, false, 100, 200, 1, 1.0, t0 + 1s, t0, false},
             {"direction 0", ball, false, 100, 200, 0, 1.0, std::nullopt, t0, std::nullopt, kRequestError},
             {"direction 2", ball, false, 100, 200, 2, 1.0, std::nullopt, t0, std::nullopt, kRequestError},
             {"NaN aim", ball, false, nan, 200, 1, 1.0, std::nullopt, t0, std::nullopt, kRequestError},
             {"infinite aim", ball, false, 100, inf, 1, 1.0, std::nullopt, t0, std::nullopt, kRequestError},
             {"request before state", lost, false, 100, 200, 0, 1.0, std::nullopt, t0, std::nullopt, kRequestError},
             {"ball position lost", lost, false, 100, 200, 1, 1.0, std::nullopt, t0, std::nullopt, kStateError},
             {"scale 0", ball, false, 100, 200, 1, 0.0, std::nullopt, t0, std::nullopt, kStateError},
             {"negative scale", ball, false, 100, 200, 1, -1.0, std::nullopt, t0, std::nullopt, kStateError},
             {"NaN scale", ball, false, 100, 200, 1, nan, std::nullopt, t0, std::nullopt, kStateError},
             {"infinite scale", ball, false, 100, 200, 1, inf, std::nullopt, t0, std::nullopt, kStateError},
         }) {
        SCOPED_TRACE(c.what);
        // The Result is ok-true for a hit, ok-false for a refusal and an error for invalid input.
        auto r = accept_bat(c.ball, c.dragging, c.x, c.y, c.direction, c.scale, c.last, c.now);
        if (c.accepted) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.accepted);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The fixture adds two fake windows, main and yarn. It keeps the yarn window's state so tests can
// inject failures or change its scale and visibility. The clock starts at 10 s.
class BatYarn : public ::testing::Test {
protected:
    void SetUp() override {
        io.add("main");
        yarn = io.add("yarn");
        host.ball = BallState{500, 400, false, 0, 0, true};
        io.clock = MonotonicTime{} + 10s;
    }
    // The caller defaults to "main", the only label allowed to bat.
    base::Result<bool> bat(double x, double y, int32_t direction, const std::string& caller = "main") {
        return bat_yarn(host, io, caller, x, y, direction);
    }
    YarnHost host;
    FakeYarnIo io;
    std::shared_ptr<test::FakeWindowState> yarn;
};

TEST_F(BatYarn, AnnouncesTheStoredBallAndSpacesAcceptedBatsOnly) {
    // The aim (530, 410) is about 31.6 px from the ball's centre, well inside the reach.
    auto r = bat(530, 410, -1);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(*r);
    // The stored centre, not the point aimed at.
    EXPECT_EQ(io.events_named("yarn-bat"), std::vector<std::string>{R"({"x":500.0,"y":400.0,"direction":-1})"});

    io.clock += 600ms;
    EXPECT_FALSE(*bat(500, 400, 1));         // too soon
    // A point 100 px away is refused. Because it was refused it leaves last_bat at 10 s, so the
    // 700 ms still counts from the first bat.
    EXPECT_FALSE(*bat(600, 400, 1));         // too far: must not restart the spacing
    io.clock += 99ms;
    // 600 ms plus 99 ms makes 699 ms, one short of the spacing.
    EXPECT_FALSE(*bat(500, 400, 1));         // 699 ms
    io.clock += 1ms;
    EXPECT_TRUE(*bat(500, 400, 1));          // 700 ms after the first accepted bat
    EXPECT_EQ(io.events_named("yarn-bat").size(), 2u);
    ASSERT_TRUE(host.last_bat.has_value());
    EXPECT_EQ(*host.last_bat, MonotonicTime{} + 10s + 700ms);

    // Put away: window hidden, every bat refused.
    ASSERT_TRUE(hide_yarn(host, io).ok());
    // Five seconds is far past the spacing, so this refusal comes from the hidden window alone.
    io.clock += 5s;
    EXPECT_FALSE(*bat(500, 400, 1));
    EXPECT_EQ(io.events_named("yarn-bat").size(), 2u);
}

TEST_F(BatYarn, RefusalsAndErrorsInTheirOrder) {
    // The caller check fails before any other check.
    auto from_yarn = bat(500, 400, 1, "yarn");
    ASSERT_FALSE(from_yarn.ok());
    EXPECT_EQ(from_yarn.error(), kOnlyMain);

    // The log is cleared so the next assertion can show the bad direction is rejected before any
    // I/O call.
    io.clear();
    auto bad = bat(500, 400, 0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), kRequestError);
    EXPECT_TRUE(io.log().empty()) << "checked before the yarn window is looked at";

    // The failing map makes the named fake call fail, and its text passes through unchanged as the
    // command's error.
    yarn->failing["is_visible"] = "visibility lost";
    EXPECT_EQ(bat(500, 400, 1).error(), "visibility lost");
    yarn->failing.clear();
    yarn->failing["scale_factor"] = "no scale";
    EXPECT_EQ(bat(500, 400, 1).error(), "no scale");
    yarn->failing.clear();

    // A zero scale reported by the window is a state error, not a refusal.
    yarn->scale = 0;
    EXPECT_EQ(bat(500, 400, 1).error(), kStateError);
    yarn->scale = 1;

    // A hidden yarn window and a missing one both give a plain false.
    yarn->visible = false;
    EXPECT_FALSE(*bat(500, 400, 1));
    io.windows.erase("yarn");
    EXPECT_FALSE(*bat(500, 400, 1));
    EXPECT_FALSE(host.last_bat.has_value());
    EXPECT_TRUE(io.events_named("yarn-bat").empty());
}

TEST_F(BatYarn, FailedAnnouncementKeepsTheNewSpacing) {
    // The emit fails after the bat was accepted. last_bat is already set, so a bat 100 ms later is
    // still refused by the spacing.
    io.emit_error = "event loop gone";
    auto r = bat(500, 400, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "event loop gone");
    EXPECT_TRUE(host.last_bat.has_value());
    io.emit_error.reset();
    io.clock += 100ms;
    EXPECT_FALSE(*bat(500, 400, 1));
}

TEST_F(BatYarn, OverlappingBatsAcceptOnlyOne) {
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    // Eight bats at the same clock instant: only one can be accepted if the spacing check and the
    // recording of last_bat are not interleaved between threads.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto r = bat(500, 400, 1);
            if (r.ok() && *r) ++accepted;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(io.events_named("yarn-bat").size(), 1u);
}

}  // namespace
}  // namespace mewlark
