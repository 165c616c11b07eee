// The cursor cycle against fake desktop seams: event order, click-through switching, the hit
// test and the throttled console lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "main/cursor_poller.h"

namespace mewlark {
namespace {

// Builds a HitMask from text rows in which '1' marks a hit cell and any other character a miss.
// cols and rows are given apart from the text, so tests can make text that is shorter or wider
// than the declared grid.
HitMask make_mask(uint64_t cols, uint64_t rows, double scale, std::vector<std::string> text) {
    HitMask m{cols, rows, scale, {}};
    for (const auto& row : text) {
        std::vector<bool> cells;
        for (char ch : row) cells.push_back(ch == '1');
        m.mask.push_back(std::move(cells));
    }
    return m;
}

// The rule checked: the cell is rx/scale and ry/scale, rounded down, with row 0 on top. It hits
// only when both coordinates are finite and non-negative, the column is below cols, the row is
// below rows, and the row's text reaches that column with a '1'. Scale 0 never hits.
TEST(MaskHit, ChecksEveryBound) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Grid rows from the top: "011", "111", "110". (5,0) is column 1 of row 0, which is true;
    // (12,9.999) is column 2 of row 1, true; (12,10.0) is column 2 of row 2, false.
    const HitMask grid = make_mask(3, 3, 5.0, {"011", "111", "110"});
    const HitMask ragged = make_mask(4, 4, 5.0, {"1111", "11", ""});  // short and missing rows
    // At scale 6.25, 12.4 gives 1.984 (column 1, a hit), 12.5 gives exactly 2 (column 2, a miss),
    // and 18.75 gives exactly 3 (column 3, a hit).
    const HitMask hidpi = make_mask(4, 1, 6.25, {"0101"});
    const HitMask zero = make_mask(3, 3, 0.0, {"111", "111", "111"});
    // The text has '1' at column 2 and row 2, but cols and rows are 2, so (12,0) and (0,12) must
    // miss. The declared size bounds the test, not the text.
    const HitMask wide = make_mask(2, 2, 5.0, {"1111", "1111", "1111"});  // text beyond cols/rows
    struct Case {
        const char* what;
        const HitMask& m;
        double rx, ry;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{
             {"false cell", grid, 2, 2, false},
             {"true cell", grid, 5, 0, true},
             {"cell boundary goes right", grid, 4.999, 2, false},
             {"cell boundary goes right (2)", grid, 5.0, 2, true},
             {"cell boundary goes down", grid, 12, 9.999, true},
             {"cell boundary goes down (2)", grid, 12, 10.0, false},
             {"last cell", grid, 14.9, 14.9, false},
             {"past cols", grid, 15.0, 5, false},
             {"past rows", grid, 5, 15.0, false},
             {"negative x", grid, -0.1, 5, false},
             {"negative y", grid, 5, -0.1, false},
             {"NaN", grid, nan, 5, false},
             {"infinite", grid, inf, 5, false},
             {"short row: inside its end", ragged, 9.9, 5, true},
             {"short row: beyond its end", ragged, 10, 5, false},
             {"empty row", ragged, 0, 10, false},
             {"missing row", ragged, 0, 15, false},
             {"scale 6.25: 12.4 is column 1", hidpi, 12.4, 0, true},
             {"scale 6.25: 12.5 is column 2", hidpi, 12.5, 0, false},
             {"scale 6.25: 18.75 is column 3", hidpi, 18.75, 0, true},
             {"scale 6.25: -0.1", hidpi, -0.1, 0, false},
             {"scale 0", zero, 1, 1, false},
             {"scale 0 at origin", zero, 0, 0, false},
             {"row text wider than cols", wide, 12, 0, false},
             {"more rows than rows", wide, 0, 12, false},
         }) {
        EXPECT_EQ(mask_hit(c.m, c.rx, c.ry), c.inside) << c.what;
    }
}

// Both edges count as inside: x from 0 to 190 and y from 0 to 305, each inclusive. 190.01 and
// 305.5 fall outside, and so does NaN.
TEST(RectHit, EdgesIncluded) {
    const platform::Size s{190, 305};
    struct Case {
        double rx, ry;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{{0, 0, true},
                                           {190, 305, true},
                                           {190.01, 0, false},
                                           {0, 305.5, false},
                                           {-0.01, 10, false},
                                           {10, -0.01, false},
                                           {std::nan(""), 10, false}}) {
        EXPECT_EQ(rect_hit(c.rx, c.ry, s), c.inside) << c.rx << "," << c.ry;
    }
}

TEST(CursorSample, FiveFloats) {
    EXPECT_EQ(cursor_sample_json(1702, 811, 20, 76, false), "[1702.0,811.0,20.0,76.0,0.0]");
    EXPECT_EQ(cursor_sample_json(-3.5, 0, -3.5, 0, true), "[-3.5,0.0,-3.5,0.0,1.0]");
    EXPECT_EQ(cursor_sample_json(std::nan(""), 1, 2, 3, true), "[null,1.0,2.0,3.0,1.0]");
}

// 2.5 rounds to 2 and 3.5 to 4 (ties go to even). -0.5 rounds to -0, and the sign is printed.
// 1.4999 gives 1.
TEST(Heartbeat, RoundsTiesToEven) {
    EXPECT_EQ(heartbeat_line(2.5, 3.5, -7, 0, -0.5, 1.4999, true, false),
              "[mewlark] hb cursor=(2,4) win=(-7,0) rel=(-0,1) mask="
              "true inside=false");
}

// Each read returns a Result the test sets beforehand, and each call is appended to log, so tests
// can check the order of calls and which calls were skipped. Console lines go to out and err
// rather than to log.
class FakeCursorIo : public CursorIo {
public:
    base::Result<platform::Point> pointer = platform::Point{0, 0};
    base::Result<platform::Position> window = platform::Position{0, 0};
    base::Result<platform::Size> size = platform::Size{190, 305};
    base::Result<void> emit_result;
    base::Result<void> switch_result;
    bool button = false;
    std::vector<std::string> log;  // every call, in order
    std::vector<std::string> out, err;

    void yarn_input_feed() override { log.push_back("feed"); }
    bool left_button_down() override {
        log.push_back("button");
        return button;
    }
    base::Result<platform::Point> cursor_position() override {
        log.push_back("pointer");
        return pointer;
    }
    base::Result<platform::Position> window_outer_position() override {
        log.push_back("window");
        return window;
    }
    base::Result<platform::Size> window_outer_size() override {
        log.push_back("size");
        return size;
    }
    base::Result<void> set_click_through(bool on) override {
        log.push_back(on ? "through on" : "through off");
        return switch_result;
    }
    base::Result<void> emit(const std::string& event, std::string payload) override {
        log.push_back("emit " + event + " " + payload);
        return emit_result;
    }
    void out_line(std::string_view l) override { out.emplace_back(l); }
    void err_line(std::string_view l) override { err.emplace_back(l); }

    // Keeps only the click-through switch calls, in order. Tests use it to count switches and see
    // their direction.
    std::vector<std::string> switches() const {
        std::vector<std::string> s;
        for (const auto& l : log)
            if (l.rfind("through", 0) == 0) s.push_back(l);
        return s;
    }
};

// io and state are declared before cycle, and members are built in declaration order. So both
// exist when cycle is built from them.
class CursorCycleTest : public ::testing::Test {
protected:
    void run(int n) {
        for (int i = 0; i < n; ++i) cycle.run_once();
    }
    // Runs until the given cycle number has run.
    void run_to(uint64_t n) {
        while (cycle.cycle_count() < n) cycle.run_once();
    }
    // The mask is written while holding the lock kept next to it in state.hit_mask.
    void set_mask(HitMask m) {
        std::lock_guard<std::mutex> g(state.hit_mask.lock);
        state.hit_mask.value = std::move(m);
    }
    FakeCursorIo io;
    AppState state;
    CursorCycle cycle{io, state};
};

// Window (1682,735) and pointer (1702,811) give rel (20,76), which lies inside the 190x305 outer
// size. Because there is no mask, the size is read after the emit and the rectangle test decides.
TEST_F(CursorCycleTest, WorkedExampleWithoutMask) {
    io.window = platform::Position{1682, 735};
    io.pointer = platform::Point{1702, 811};
    run(1);
    // The fixed order is: feed, button, pointer, window, emit, then the hit test (here size), then
    // the switch. The cycle starts out treating click-through as on, so an inside result switches
    // it off.
    EXPECT_EQ(io.log, (std::vector<std::string>{"feed", "button", "pointer", "window",
                                                "emit global-cursor [1702.0,811.0,20.0,76.0,0.0]",
                                                "size", "through off"}));
    EXPECT_TRUE(cycle.takes_mouse());
    EXPECT_TRUE(io.out.empty());

    // A heartbeat is printed on cycle 200 and again on cycle 400, not before. The pointer stays
    // inside, so there is no second switch.
    run_to(200);
    ASSERT_EQ(io.out.size(), 1u);
    EXPECT_EQ(io.out[0], "[mewlark] hb cursor=(1702,811) win=(1682,735) rel=("
                         "20,76) mask=false inside=true");
    EXPECT_EQ(io.switches().size(), 1u) << "switched only on change";
    run_to(400);
    EXPECT_EQ(io.out.size(), 2u);
    EXPECT_TRUE(io.err.empty());
}

TEST_F(CursorCycleTest, SwitchesOnlyWhenTheResultChanges) {
    // A 2x1 mask at scale 10: column 0 (rel x from 0 up to 10) hits, column 1 misses, and column 2
    // lies past cols. The window sits at (100,100).
    set_mask(make_mask(2, 1, 10.0, {"10"}));
    io.window = platform::Position{100, 100};
    io.button = true;
    // Starts believing click-through is on: an outside pointer switches nothing.
    io.pointer = platform::Point{90, 90};
    run(3);
    EXPECT_TRUE(io.switches().empty());
    EXPECT_FALSE(cycle.takes_mouse());

    // Rel (5,5) is column 0, row 0, a hit, so one switch off follows. Rel (15,5) is column 1, a
    // miss, so it switches back on. Rel (25,5) is past cols: still outside, so nothing more is
    // switched.
    io.pointer = platform::Point{105, 105};
    run(3);
    EXPECT_EQ(io.switches(), std::vector<std::string>{"through off"});
    io.pointer = platform::Point{115, 105};  // false cell
    run(2);
    io.pointer = platform::Point{125, 105};  // past cols
    run(2);
    EXPECT_EQ(io.switches(), (std::vector<std::string>{"through off", "through on"}));
    for (const auto& l : io.log) EXPECT_NE(l, "size") << "a mask needs no size query";
}

// The switch fails, yet over five cycles it is tried only once and takes_mouse still reports true.
// The cycle keeps the result it asked for, not whether the switch worked.
TEST_F(CursorCycleTest, FailedSwitchIsNotRetriedUntilTheResultChanges) {
    io.switch_result = base::err("BadWindow");
    io.pointer = platform::Point{10, 10};
    run(5);
    EXPECT_EQ(io.switches(), std::vector<std::string>{"through off"});
    EXPECT_TRUE(cycle.takes_mouse());
    // Rel (500,10) is wider than 190, so the result changes and a switch on is tried.
    io.pointer = platform::Point{500, 10};
    run(5);
    EXPECT_EQ(io.switches(), (std::vector<std::string>{"through off", "through on"}));
}

// An outer-size error reads as outside. Outside matches the starting click-through state, so
// nothing is switched and nothing is written to err.
TEST_F(CursorCycleTest, OuterSizeFailureCountsAsOutside) {
    io.size = base::err("gone");
    io.pointer = platform::Point{10, 10};
    run_to(200);
    EXPECT_TRUE(io.switches().empty());
    ASSERT_EQ(io.out.size(), 1u);
    EXPECT_NE(io.out[0].find(" inside=false"), std::string::npos) << io.out[0];
    EXPECT_TRUE(io.err.empty()) << "size failures are silent";
}

// The pointer is far from the 1x1 mask, so three cycles switch nothing. Turning interactive on
// then takes the mouse whatever the hit test says.
TEST_F(CursorCycleTest, InteractiveOverridesTheHitTestAndSilencesTheHeartbeat) {
    set_mask(make_mask(1, 1, 5.0, {"1"}));
    io.pointer = platform::Point{900, 900};  // away from the cat
    run(3);
    state.interactive = true;
    run_to(400);
    EXPECT_EQ(io.switches(), std::vector<std::string>{"through off"});
    EXPECT_TRUE(cycle.takes_mouse());
    EXPECT_TRUE(io.out.empty()) << "no heartbeat while interactive";
    // global-cursor still flows: the unchanged sample once per resend period
    size_t emits = 0;
    for (const auto& l : io.log) emits += l.rfind("emit global-cursor", 0) == 0;
    // The sample never changes, so emits happen at cycles 1, 1+k, 1+2k and so on, where k is
    // kResendEvery, up to cycle 400. That is (400-1)/k + 1 emits.
    EXPECT_EQ(emits, (400u - 1) / CursorCycle::kResendEvery + 1);

    state.interactive = false;
    run(1);
    EXPECT_EQ(io.switches(), (std::vector<std::string>{"through off", "through on"}));
    EXPECT_FALSE(cycle.takes_mouse());
    // Heartbeats at 200 and 400 were held back while interactive. Only the one at 600 is printed.
    run_to(600);
    EXPECT_EQ(io.out.size(), 1u);
}

// Once the mouse is already taken, turning interactive on and moving outside switch nothing.
// Leaving interactive gives back the hit-test result, which is now outside.
TEST_F(CursorCycleTest, InteractiveWhileAlreadyTakingTheMouseSwitchesNothing) {
    io.pointer = platform::Point{5, 5};
    run(1);
    state.interactive = true;
    run(3);
    io.pointer = platform::Point{5000, 5};
    run(3);
    EXPECT_EQ(io.switches(), std::vector<std::string>{"through off"});
    state.interactive = false;
    run(1);
    EXPECT_EQ(io.switches(), (std::vector<std::string>{"through off", "through on"}));
}

// A pointer failure stops the cycle after the pointer read. It is reported only on cycles 200 and
// 400: after 399 cycles one line, after 400 two.
TEST_F(CursorCycleTest, ReadFailuresSkipTheCycleAndReportEvery200) {
    io.pointer = base::err("no pointer");
    run(399);
    ASSERT_EQ(io.err.size(), 1u);
    EXPECT_EQ(io.err[0], std::string("[mewlark] cursor_position error: ") + "no pointer");
    run(1);
    EXPECT_EQ(io.err.size(), 2u);
    for (const auto& l : io.log) {
        EXPECT_TRUE(l == "feed" || l == "button" || l == "pointer") << l;
    }
    EXPECT_TRUE(io.out.empty());
    EXPECT_EQ(cycle.cycle_count(), 400u) << "failed cycles still count";

    io.err.clear();
    io.pointer = platform::Point{1, 1};
    // A window failure is reported with the name of the failing read. Between cycles 401 and 600
    // only cycle 600 reports, and no switch happens because the hit test never ran.
    io.window = base::err("BadWindow");
    run_to(600);
    EXPECT_EQ(io.err, std::vector<std::string>{std::string("[mewlark] outer_position error: ") + "BadWindow"});
    EXPECT_TRUE(io.switches().empty());
}

// The failure falls on cycle 7, not a multiple of 200, so nothing is printed. The heartbeat at 200
// still comes.
TEST_F(CursorCycleTest, OccasionalFailureOffTheReportCycleIsNotShown) {
    io.pointer = platform::Point{1, 1};
    run(6);
    io.pointer = base::err("blip");
    run(1);
    io.pointer = platform::Point{1, 1};
    run_to(200);
    EXPECT_TRUE(io.err.empty());
    EXPECT_EQ(io.out.size(), 1u);
}

// The emit fails on every cycle up to 200, yet only one line appears, and the hit test and the
// switch still run after the failed emit.
TEST_F(CursorCycleTest, EmitFailureIsReportedButTheCycleGoesOn) {
    io.emit_result = base::err("the event loop is not running");
    io.pointer = platform::Point{3, 3};
    run_to(200);
    EXPECT_EQ(io.switches(), std::vector<std::string>{"through off"});
    EXPECT_EQ(io.err, std::vector<std::string>{std::string("[mewlark] emit error: ") +
                                               "the event loop is not running"});
    EXPECT_EQ(io.out.size(), 1u);
}

TEST_F(CursorCycleTest, UnchangedSamplesAreResentOnlyEveryResendPeriod) {
    const auto emitted = [&] {
        std::vector<std::string> e;
        for (const auto& l : io.log)
            if (l.rfind("emit global-cursor", 0) == 0) e.push_back(l.substr(19));
        return e;
    };
    // About twice a second: the pages count the feed as alive for 1.5 s after a sample.
    const auto period = CursorCycle::kResendEvery * CursorCycle::kPeriod;
    EXPECT_GE(period, std::chrono::milliseconds(450));
    EXPECT_LE(period, std::chrono::milliseconds(500));
    io.pointer = platform::Point{10, 10};
    // The first cycle always emits. The unchanged sample is sent again only on cycle
    // kResendEvery+1.
    run(CursorCycle::kResendEvery);
    EXPECT_EQ(emitted().size(), 1u) << "a still pointer: one sample";
    run(1);
    EXPECT_EQ(emitted().size(), 2u) << "repeated once the period has passed";

    // Any change of a field goes out in its own cycle: position, window, button.
    io.log.clear();
    // The window is still at (0,0), so rel is (11,10). The window moving to (1,0) makes rel
    // (10,10), the button adds 1.0, and the pointer back at (10,10) gives rel (9,10).
    io.pointer = platform::Point{11, 10};
    run(1);
    io.window = platform::Position{1, 0};
    run(1);
    io.button = true;
    run(1);
    io.pointer = platform::Point{10, 10};  // back where it was: still a change
    run(1);
    EXPECT_EQ(emitted(), (std::vector<std::string>{"[11.0,10.0,11.0,10.0,0.0]", "[11.0,10.0,10.0,10.0,0.0]",
                                                   "[11.0,10.0,10.0,10.0,1.0]", "[10.0,10.0,9.0,10.0,1.0]"}));
}

// A failed emit does not count as sent, so each of the three failing cycles tries again. The
// fourth succeeds, making four emits. The next three unchanged cycles send nothing.
TEST_F(CursorCycleTest, AFailedEmitIsTriedAgainInTheNextCycle) {
    io.pointer = platform::Point{10, 10};
    io.emit_result = base::err("busy");
    run(3);
    io.emit_result = {};
    run(1);
    size_t emits = 0;
    for (const auto& l : io.log) emits += l.rfind("emit global-cursor", 0) == 0;
    EXPECT_EQ(emits, 4u);
    run(3);
    emits = 0;
    for (const auto& l : io.log) emits += l.rfind("emit global-cursor", 0) == 0;
    EXPECT_EQ(emits, 4u) << "sent once it went through";
}

TEST_F(CursorCycleTest, ButtonIsReadBeforeTheCountAndSent) {
    io.button = true;
    io.pointer = platform::Point{1.5, 2.25};
    io.window = platform::Position{-10, 20};
    run(1);
    // Entry 4 follows feed, button, pointer and window. Rel is (1.5-(-10), 2.25-20) = (11.5,
    // -17.75), and the button read in entry 1 is already in the sample.
    EXPECT_EQ(io.log[4], "emit global-cursor [1.5,2.25,11.5,-17.75,1.0]");
}

}  // namespace
}  // namespace mewlark
