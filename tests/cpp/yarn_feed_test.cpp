// The yarn half of each cursor cycle against fake windows: when it hides the ball, near and far
// click-through, and how often the monitors are read and sent.
#include <gtest/gtest.h>

#include "yarn/yarn_feed.h"
#include "yarn/yarn_ops.h"
#include "yarn_fake_io.h"

namespace mewlark {
namespace {

using namespace std::chrono_literals;
using test::FakeYarnIo;

class YarnFeedTest : public ::testing::Test {
public:
    void SetUp() override {
        main = io.add("main");
        yarn = io.add("yarn");
        yarn->position = {472, 372};  // centre (500, 400)
        host.ball.visible = true;
        io.clock = MonotonicTime{} + 50s;
    }
    // One cycle 16 ms after the last one, with the pointer at (x, y).
    void cycle(double x, double y, bool down = false) {
        io.mouse = MouseSample{x, y, down};
        io.clock += 16ms;
        feed.run_once();
    }
    std::vector<std::string> inputs() { return io.events_named("yarn-input"); }
    int switches() {
        int n = 0;
        for (const auto& l : io.log()) n += l.rfind("yarn.set_click_through", 0) == 0;
        return n;
    }

    YarnHost host;
    FakeYarnIo io;
    YarnFeed feed{host, io};
    std::shared_ptr<test::FakeWindowState> main, yarn;
};

TEST_F(YarnFeedTest, SendsThePointerAndTheLayoutOnlyWhenNew) {
    cycle(512, 416, true);
    EXPECT_EQ(inputs(), std::vector<std::string>{R"({"x":512.0,"y":416.0,"down":true,"scale":1.0,)"
                                                 R"("areas":[{"x":0,"y":0,"width":1920,"height":1040,"scale":1.0}]})"});
    int cycles = 0;
    while (io.monitor_reads < 2 && cycles < 100) {
        cycle(700, 416);
        ++cycles;
    }
    EXPECT_EQ(cycles, 63);  // 62 x 16 ms = 992 ms is short of a second; 63 x 16 ms is not
    EXPECT_EQ(inputs().back(), R"({"x":700.0,"y":416.0,"down":false,"scale":1.0})");

    // Only one monitor's scale changes: sent again at the next read, a second after the last.
    io.areas = std::vector<MonitorArea>{{0, 0, 1920, 1040, 1.25}};
    for (int i = 0; i < 70 && io.monitor_reads < 3; ++i) cycle(700, 416);
    EXPECT_EQ(io.monitor_reads, 3);
    EXPECT_NE(inputs().back().find(R"("areas":[{"x":0,"y":0,"width":1920,"height":1040,"scale":1.25}])"),
              std::string::npos);
    int with_areas = 0;
    for (const auto& i : inputs()) with_areas += i.find("areas") != std::string::npos;
    EXPECT_EQ(with_areas, 2);

    // A failed listing sends nothing and waits its second like any other.
    io.areas = base::err("no randr");
    for (int i = 0; i < 70 && io.monitor_reads < 4; ++i) cycle(700, 416);
    EXPECT_EQ(inputs().back().find("areas"), std::string::npos);
    const int reads = io.monitor_reads;
    cycle(700, 416);
    EXPECT_EQ(io.monitor_reads, reads);

    // After a new open the unchanged layout is sent in full again.
    io.areas = std::vector<MonitorArea>{{0, 0, 1920, 1040, 1.25}};
    host.generation += 2;  // a hide and an open happened in between
    cycle(700, 416);
    EXPECT_NE(inputs().back().find("areas"), std::string::npos);
}

TEST_F(YarnFeedTest, ClickThroughFollowsThePointerNearTheBall) {
    struct Step {
        const char* what;
        double x, y;
        bool dragging;
        double scale;
        bool click_through;  // expected after the cycle
        int switches;        // expected so far
    };
    for (const Step& s : std::vector<Step>{
             {"first cycle always switches (far)", 700, 400, false, 1.0, true, 1},
             {"still far: no switch", 650, 400, false, 1.0, true, 1},
             {"exactly 20 px from the centre is near", 512, 416, false, 1.0, false, 2},
             {"still near", 500, 400, false, 1.0, false, 2},
             {"a hair beyond 20 px", 520.01, 400, false, 1.0, true, 3},
             {"dragging takes the mouse anywhere", 1500, 900, true, 1.0, false, 4},
             {"released far away", 1500, 900, false, 1.0, true, 5},
             {"30 px is near at scale 1.5", 530, 400, false, 1.5, false, 6},
         }) {
        SCOPED_TRACE(s.what);
        host.dragging = s.dragging;
        yarn->scale = s.scale;
        cycle(s.x, s.y);
        EXPECT_EQ(yarn->click_through, s.click_through);
        EXPECT_EQ(switches(), s.switches);
    }
}

TEST_F(YarnFeedTest, AFailedSwitchIsRetriedAndAnUnreadableWindowSkipsTheCycle) {
    yarn->failing["set_click_through"] = "no shape";
    cycle(500, 400);
    EXPECT_EQ(feed.near_state(), YarnFeed::Near::Unset);
    EXPECT_EQ(inputs().size(), 1u) << "the input is sent all the same";
    yarn->failing.clear();
    cycle(501, 400);
    EXPECT_EQ(feed.near_state(), YarnFeed::Near::Near);
    EXPECT_EQ(switches(), 2);

    yarn->failing["outer_position"] = "gone";
    cycle(900, 400);
    EXPECT_EQ(feed.near_state(), YarnFeed::Near::Near);
    EXPECT_EQ(inputs().size(), 2u);
    yarn->failing = {{"scale_factor", "no screen"}};
    cycle(900, 400);
    EXPECT_NE(inputs().back().find(R"("scale":1.0)"), std::string::npos);
}

TEST_F(YarnFeedTest, TakesTheBallAwayWhenTheCatIsGone) {
    struct Case {
        const char* what;
        std::function<void(YarnFeedTest&)> arrange;
        bool hidden;
    };
    const std::vector<Case> cases = {
        {"main window hidden", [](YarnFeedTest& t) { t.main->visible = false; }, true},
        {"main visibility unknown", [](YarnFeedTest& t) { t.main->failing["is_visible"] = "gone"; }, true},
        {"main window minimised", [](YarnFeedTest& t) { t.main->minimized = true; }, true},
        {"minimised state unknown", [](YarnFeedTest& t) { t.main->failing["is_minimized"] = "?"; }, false},
        {"no main window", [](YarnFeedTest& t) { t.io.windows.erase("main"); }, true},
        {"no yarn window", [](YarnFeedTest& t) { t.io.windows.erase("yarn"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        io.windows = {{"main", main}, {"yarn", yarn}};
        main->visible = true;
        main->minimized = false;
        main->failing.clear();
        yarn->visible = true;
        host.ball.visible = true;
        io.clear();
        const uint64_t before = host.generation;
        c.arrange(*this);
        cycle(500, 400);
        EXPECT_EQ(host.generation, before + (c.hidden ? 1 : 0));
        EXPECT_EQ(host.ball.visible, !c.hidden);
        EXPECT_EQ(inputs().empty(), c.hidden);
        if (c.hidden && io.state("yarn")) {
            EXPECT_FALSE(yarn->visible);
        }
    }
}

TEST_F(YarnFeedTest, AStillPointerIsSentAgainOnlyNowAndThenUnlessTheBallIsHeld) {
    cycle(900, 400);  // the first input, with the layout
    for (int i = 0; i < 30; ++i) cycle(700, 400);
    // The move at once (cycle 2), then the same sample again in cycle 17 only.
    EXPECT_EQ(inputs().size(), 3u);
    cycle(701, 400);
    EXPECT_EQ(inputs().back(), R"({"x":701.0,"y":400.0,"down":false,"scale":1.0})");
    cycle(701, 400, true);
    EXPECT_EQ(inputs().back(), R"({"x":701.0,"y":400.0,"down":true,"scale":1.0})");
    yarn->scale = 1.25;
    io.clock += 1s;  // the scale is asked again with the monitors
    cycle(701, 400, true);
    EXPECT_NE(inputs().back().find(R"("scale":1.25)"), std::string::npos);

    // A held ball is fed every cycle: the throw is measured from the samples' times.
    host.dragging = true;
    const size_t before = inputs().size();
    for (int i = 0; i < 5; ++i) cycle(701, 400, true);
    EXPECT_EQ(inputs().size(), before + 5);

    // A failed send is tried again in the next cycle.
    host.dragging = false;
    io.emit_error = "no pages";
    cycle(702, 400);
    io.emit_error.reset();
    const size_t after_failure = inputs().size();
    cycle(702, 400);
    EXPECT_EQ(inputs().size(), after_failure + 1);
}

TEST_F(YarnFeedTest, WindowsAreAskedAgainOnlyWhenTheyReportAChange) {
    main->followed = yarn->followed = true;
    auto asked = [&](const std::string& what) {
        int n = 0;
        for (const auto& l : io.log()) n += l == what;
        return n;
    };
    cycle(900, 400);
    for (int i = 0; i < 20; ++i) cycle(900 + i, 400);
    for (const char* what : {"main.is_visible", "main.is_minimized", "yarn.outer_position", "yarn.outer_size",
                             "yarn.scale_factor"})
        EXPECT_EQ(asked(what), 1) << what;

    // The page moves the ball: the new place counts from the next cycle on.
    ASSERT_TRUE(io.window("yarn")->set_position({872, 372}));  // centre (900, 400)
    cycle(905, 400);
    EXPECT_EQ(asked("yarn.outer_position"), 2);
    EXPECT_EQ(asked("yarn.scale_factor"), 2);
    EXPECT_FALSE(yarn->click_through.value()) << "near the ball's new place";

    // Minimised behind the host's back: the window tells, the ball goes within the cycle.
    main->minimized = true;
    main->changed.shown = true;
    const uint64_t generation = host.generation;
    cycle(905, 400);
    EXPECT_EQ(host.generation, generation + 1);
    EXPECT_FALSE(host.ball.visible);
    EXPECT_EQ(asked("main.is_minimized"), 2);
}

TEST_F(YarnFeedTest, IdleWhileTheBallIsAwayOrAnOpenRuns) {
    host.ball.visible = false;
    main->visible = false;  // would hide the ball, were it out
    cycle(500, 400);
    host.opening = true;
    host.generation += 1;
    cycle(500, 400);
    EXPECT_TRUE(io.log().empty());
    EXPECT_TRUE(io.events().empty());
    EXPECT_EQ(host.generation, 1u);

    // Once shown, the first cycle sets click-through explicitly and sends the layout.
    host.opening = false;
    host.ball.visible = true;
    main->visible = true;
    yarn->click_through = true;
    cycle(900, 400);
    EXPECT_EQ(switches(), 1);
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_NE(inputs()[0].find("areas"), std::string::npos);
}

}  // namespace
}  // namespace mewlark
