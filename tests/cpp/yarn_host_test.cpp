// The yarn commands' bodies against fake windows: opening, putting away, the relayed state,
// moves, dragging and the start data, including opens and hides that overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

#include "yarn/yarn_ops.h"
#include "yarn_fake_io.h"

namespace mewlark {
namespace {

using test::FakeYarnIo;

// Error texts the commands are expected to answer with, compared word for word.
constexpr char kOnlyYarn[] = "Only the yarn window can call this command";
constexpr char kOnlyMainOpens[] = "Only the main window can open yarn";
constexpr char kOnlyMainOrYarnCloses[] = "Only the main or yarn window can close yarn";
constexpr char kInvalidPosition[] = "Invalid yarn position";
constexpr char kInvalidState[] = "Invalid yarn state";

// The state relayed after an open at (500, 400): not held, no speed, shown.
constexpr char kShownAt500[] = R"({"x":500.0,"y":400.0,"held":false,"vx":0.0,"vy":0.0,"visible":true})";
constexpr char kHiddenAt500[] = R"({"x":500.0,"y":400.0,"held":false,"vx":0.0,"vy":0.0,"visible":false})";

// Whether `want` appears in `log` in this order (other lines may come between).
bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& want) {
    // Each search starts just past the previous match, so a line wanted twice must appear twice,
    // as "main.is_visible" does in the open test.
    auto it = log.begin();
    for (const auto& w : want) {
        it = std::find(it, log.end(), w);
        if (it == log.end()) return false;
        ++it;
    }
    return true;
}

// Only for failure messages: one log line per text line.
std::string joined(const std::vector<std::string>& log) {
    std::string s;
    for (const auto& l : log) s += l + "\n";
    return s;
}

// One host with its fake desktop: a shown main window, the pointer at (10, 20).
struct Rig {
    // Main is added visible, as add() does by default; there is no yarn window until an open
    // creates one.
    Rig() {
        main = io.add("main");
        io.mouse = MouseSample{10, 20, false};
    }
    base::Result<void> open(double x = 500, double y = 400) { return open_yarn(host, io, "main", x, y); }
    std::shared_ptr<test::FakeWindowState> yarn() { return io.state("yarn"); }
    // A copy taken under ball_lock, so the test reads a whole state even while another thread
    // writes.
    BallState ball() {
        std::lock_guard<std::mutex> g(host.ball_lock);
        return host.ball;
    }

    YarnHost host;
    FakeYarnIo io;
    std::shared_ptr<test::FakeWindowState> main;
    // Only OpenRefusalsAndQuietStops changes this; open() always calls from main.
    std::string caller = "main";
};

class YarnHostTest : public ::testing::Test, public Rig {};

TEST_F(YarnHostTest, OpenMakesPlacesResetsAndShowsTheBall) {
    // Set before the open to check that opening clears it.
    host.dragging = true;
    ASSERT_TRUE(open().ok());

    ASSERT_EQ(io.created.size(), 1u);
    const shell::WindowSpec& spec = io.created[0];
    EXPECT_EQ(spec.label, "yarn");
    EXPECT_EQ(spec.page, "yarn.html");
    EXPECT_EQ(spec.title, "Mewlark yarn");
    EXPECT_EQ(spec.width, 56);
    EXPECT_EQ(spec.height, 56);
    // No position in the spec; the window is placed by set_position once made.
    EXPECT_FALSE(spec.position.has_value());
    EXPECT_FALSE(spec.visible);
    EXPECT_FALSE(spec.focus);
    EXPECT_TRUE(spec.transparent);
    EXPECT_FALSE(spec.decorations);
    EXPECT_FALSE(spec.shadow);
    EXPECT_TRUE(spec.always_on_top);
    EXPECT_TRUE(spec.skip_taskbar);
    EXPECT_FALSE(spec.resizable);
    EXPECT_EQ(spec.owner, "main");

    // The placement is the centre less half the 56 px window: 500 - 28 = 472 and 400 - 28 = 372.
    // Main's visibility is asked again after placing and before the page is reset.
    EXPECT_TRUE(in_order(io.log(), {"main.is_visible", "create yarn", "yarn.set_position 472,372",
                                    "main.is_visible", "yarn.set_click_through on", "emit yarn-reset",
                                    "yarn.show", "emit yarn-state"}))
        << joined(io.log());
    // The reset carries the pointer at (10, 20) that Rig set.
    EXPECT_EQ(io.events_named("yarn-reset"),
              std::vector<std::string>{R"({"x":500.0,"y":400.0,"scale":1.0,"areas":[{"x":0,"y":0,"width":1920,)"
                                       R"("height":1040,"scale":1.0}],"mouse":{"x":10.0,"y":20.0,"down":false}})"});
    EXPECT_EQ(io.events_named("yarn-state"), std::vector<std::string>{kShownAt500});
    EXPECT_TRUE(yarn()->visible);
    EXPECT_EQ(yarn()->click_through, true);
    EXPECT_TRUE(ball().visible);
    EXPECT_FALSE(host.dragging);
    EXPECT_FALSE(host.opening);
    // One open raises the generation from 0 to 1.
    EXPECT_EQ(host.generation, 1u);

    // Reopened elsewhere: the same window, moved, reset and shown again.
    ASSERT_TRUE(close_yarn(host, io, "main").ok());
    io.clear();
    // -1000 - 28 = -1028 and 300 - 28 = 272.
    ASSERT_TRUE(open(-1000, 300).ok());
    // Still one spec: the hidden window is reused, not made again.
    EXPECT_EQ(io.created.size(), 1u);
    EXPECT_TRUE(in_order(io.log(), {"yarn.set_position -1028,272", "emit yarn-reset", "yarn.show"}))
        << joined(io.log());
    EXPECT_TRUE(yarn()->visible);
    // Open (1), close (2) and open again (3): each counts once.
    EXPECT_EQ(host.generation, 3u);
}

TEST_F(YarnHostTest, CloseHidesTheWindowAndRelaysTheStoppedBall) {
    ASSERT_TRUE(open().ok());
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        // A held, moving ball; the close is expected to relay it in the same place but released
        // and stopped, as kHiddenAt500 reads.
        host.ball = BallState{500, 400, true, 120, -30, true};
    }
    host.dragging = true;
    io.clear();
    ASSERT_TRUE(close_yarn(host, io, "yarn").ok());
    EXPECT_TRUE(in_order(io.log(), {"yarn.set_click_through on", "emit yarn-hidden", "yarn.hide", "emit yarn-state"}))
        << joined(io.log());
    EXPECT_EQ(io.events_named("yarn-hidden"), std::vector<std::string>{"null"});
    EXPECT_EQ(io.events_named("yarn-state"), std::vector<std::string>{kHiddenAt500});
    EXPECT_FALSE(yarn()->visible);
    EXPECT_FALSE(host.dragging);
    EXPECT_EQ(host.generation, 2u);

    // Only main and yarn may close; nothing changes otherwise.
    io.clear();
    // Any other label is refused; the empty log shows the refusal comes before any window call.
    auto r = close_yarn(host, io, "poop1712345678901");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kOnlyMainOrYarnCloses);
    EXPECT_TRUE(io.log().empty());
    EXPECT_EQ(host.generation, 2u);

    // A failing hide is the answer; click-through and yarn-hidden failures are not.
    yarn()->failing = {{"set_click_through", "no shape"}, {"hide", "cannot hide"}};
    io.emit_error = "no loop";
    auto failed = close_yarn(host, io, "main");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "cannot hide");
}

TEST_F(YarnHostTest, HideBeforeAnyOpenStillCountsAndRelays) {
    // With no yarn window yet the hide still raises the generation, sends no yarn-hidden, and
    // relays the all-zero default state.
    ASSERT_TRUE(hide_yarn(host, io).ok());
    EXPECT_EQ(host.generation, 1u);
    EXPECT_TRUE(io.events_named("yarn-hidden").empty());
    EXPECT_EQ(io.events_named("yarn-state"),
              std::vector<std::string>{R"({"x":0.0,"y":0.0,"held":false,"vx":0.0,"vy":0.0,"visible":false})"});
    // Without a main window the hide succeeds but relays no state.
    io.windows.erase("main");
    ASSERT_TRUE(hide_yarn(host, io).ok());
    EXPECT_EQ(io.events_named("yarn-state").size(), 1u) << "no main window, no relay";
}

TEST_F(YarnHostTest, OpenRefusalsAndQuietStops) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::function<void(Rig&)> arrange;
        double x;
        const char* error;       // empty: answered null
        uint64_t generation;     // after the call
        bool shown;
    };
    // The caller, position and in-progress refusals leave the generation at 0; every later case
    // gets past them and raises it to 1, even where the open then fails.
    const std::vector<Case> cases = {
        {"from the yarn page", [](Rig& t) { t.caller = "yarn"; }, 500, kOnlyMainOpens, 0, false},
        {"x of 3e9", [](Rig&) {}, 3e9, kInvalidPosition, 0, false},
        {"x not a number", [](Rig&) {}, nan, kInvalidPosition, 0, false},
        {"another open in progress", [](Rig& t) { t.host.opening = true; }, 500, "", 0, false},
        {"main window hidden", [](Rig& t) { t.main->visible = false; }, 500, "", 1, false},
        {"main visibility unknown", [](Rig& t) { t.main->failing["is_visible"] = "gone"; }, 500, "gone", 1, false},
        {"window cannot be made", [](Rig& t) { t.io.create_error = "no view"; }, 500, "no view", 1, false},
        {"main hidden meanwhile",
         [](Rig& t) { t.io.before("yarn.set_position 472,372", [&t] { t.main->visible = false; }); }, 500, "", 1, false},
        {"reset cannot be sent", [](Rig& t) { t.io.emit_error = "loop ended"; }, 500, "loop ended", 1, false},
        {"monitors unreadable", [](Rig& t) { t.io.areas = base::err("no randr"); }, 500, "no randr", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        c.arrange(t);
        // Recorded so the case that starts with opening set checks it is left set.
        const bool was_opening = t.host.opening;
        auto r = open_yarn(t.host, t.io, t.caller, c.x, 400);
        // An empty error text means the call is expected to succeed.
        if (*c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            EXPECT_TRUE(r.ok()) << r.error();
        }
        EXPECT_EQ(t.host.generation, c.generation);
        EXPECT_EQ(t.host.opening.load(), was_opening) << "cleared unless another open holds it";
        EXPECT_FALSE(t.ball().visible);
        auto y = t.yarn();
        EXPECT_EQ(y && y->visible, c.shown);
        EXPECT_TRUE(t.io.events_named("yarn-state").empty());
    }
}

TEST_F(YarnHostTest, AHideDuringTheOpenKeepsTheBallAway) {
    // Each point at which close_yarn may land while open_yarn waits on the event loop. The last
    // ones come after the generation test of the open: the ball must stay away there too.
    for (const char* at : {"create yarn", "yarn.set_position 472,372", "main.is_visible", "yarn.scale_factor",
                           "emit yarn-reset", "yarn.show"}) {
        SCOPED_TRACE(at);
        Rig t;
        // The second visibility check: the first one comes before the window is made.
        const int nth = std::string(at) == "main.is_visible" ? 2 : 1;
        // The close runs from inside the hook, before the named operation of the open is logged.
        t.io.before(at, [&t] { ASSERT_TRUE(close_yarn(t.host, t.io, "main").ok()); }, nth);
        ASSERT_TRUE(t.open().ok());
        EXPECT_FALSE(t.yarn()->visible);
        EXPECT_FALSE(t.ball().visible);
        EXPECT_FALSE(t.host.opening);
        // No relayed state may show the ball, whatever point the close landed at.
        for (const auto& s : t.io.events_named("yarn-state")) EXPECT_EQ(s.find("\"visible\":true"), std::string::npos) << s;
        // The page is never left started after it was told to stop: yarn-hidden follows the
        // last yarn-reset.
        auto events = t.io.events();
        // The last yarn-reset, searched from the end of the event list.
        auto last_reset = std::find_if(events.rbegin(), events.rend(), [](auto& e) { return e.first == "yarn-reset"; });
        if (last_reset != events.rend()) {
            // The reverse range from the end up to that reset covers the events after it; one of
            // them must be yarn-hidden.
            EXPECT_TRUE(std::any_of(events.rbegin(), last_reset, [](auto& e) { return e.first == "yarn-hidden"; }));
        }
    }
}

TEST_F(YarnHostTest, YarnStateIsStoredAndRelayedOnlyWhileShown) {
    const BallState rolling{600, 700.5, false, -40, 12.5, true};
    const BallState away{610, 700, false, 0, 0, false};
    // Only the yarn page may report the state.
    auto from_main = yarn_state(host, io, "main", rolling);
    ASSERT_FALSE(from_main.ok());
    EXPECT_EQ(from_main.error(), kOnlyYarn);

    // Before any open the report succeeds but is not stored: x stays at 0.
    ASSERT_TRUE(yarn_state(host, io, "yarn", rolling).ok());
    EXPECT_TRUE(io.events_named("yarn-state").empty()) << "nothing shown yet: dropped";
    EXPECT_EQ(ball().x, 0);

    ASSERT_TRUE(open().ok());
    io.clear();
    ASSERT_TRUE(yarn_state(host, io, "yarn", rolling).ok());
    EXPECT_EQ(ball().vx, -40);
    // NaN and infinity are each tried in x, y, vx and vy: eight calls, all refused.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        for (int field = 0; field < 4; ++field) {
            BallState b = rolling;
            (field == 0 ? b.x : field == 1 ? b.y : field == 2 ? b.vx : b.vy) = bad;
            auto r = yarn_state(host, io, "yarn", b);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), kInvalidState);
        }
    }
    // The refused reports left the stored ball untouched at x = 600.
    EXPECT_EQ(ball().x, 600);
    // The first report with visible false is stored and relayed; later reports are neither relayed
    // nor stop the stored x reading 610.
    ASSERT_TRUE(yarn_state(host, io, "yarn", away).ok());   // stored and relayed once
    ASSERT_TRUE(yarn_state(host, io, "yarn", rolling).ok());  // then dropped
    EXPECT_EQ(io.events_named("yarn-state"),
              (std::vector<std::string>{R"({"x":600.0,"y":700.5,"held":false,"vx":-40.0,"vy":12.5,"visible":true})",
                                        R"({"x":610.0,"y":700.0,"held":false,"vx":0.0,"vy":0.0,"visible":false})"}));
    EXPECT_FALSE(ball().visible);
    EXPECT_EQ(ball().x, 610);
}

TEST_F(YarnHostTest, MoveFollowsTheBallAndAdjustsToANewScale) {
    ASSERT_TRUE(open().ok());
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        host.ball.vx = 90;
        host.ball.held = true;
    }
    io.clear();
    // 800.5 - 28 = 772.5 lands at 773, so the half is rounded up rather than cut; 300 - 28 = 272.
    ASSERT_TRUE(move_yarn(host, io, "yarn", 800.5, 300).ok());
    EXPECT_EQ(yarn()->position.x, 773);
    EXPECT_EQ(yarn()->position.y, 272);
    EXPECT_EQ(ball().x, 800.5);
    // A move changes only the place: the speed and the held flag stay.
    EXPECT_EQ(ball().vx, 90);
    EXPECT_TRUE(ball().held);
    EXPECT_TRUE(io.events().empty());

    // Landing on a 125 % monitor makes the window 70 px: placed again around the same centre.
    yarn()->size_after_move = shell::PhysicalSize{70, 70};
    io.clear();
    ASSERT_TRUE(move_yarn(host, io, "yarn", 2500, 300).ok());
    EXPECT_TRUE(in_order(io.log(), {"yarn.set_position 2472,272", "yarn.set_position 2465,265"})) << joined(io.log());

    for (auto [caller, x, error] : std::vector<std::tuple<const char*, double, const char*>>{
             {"main", 10, kOnlyYarn}, {"yarn", 3e9, kInvalidPosition},
             {"yarn", -std::numeric_limits<double>::infinity(), kInvalidPosition}}) {
        auto r = move_yarn(host, io, caller, x, 10);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), error);
    }
    yarn()->failing["set_position"] = "cannot move";
    // A failed placement is answered, and the stored ball keeps its last x of 2500.
    EXPECT_EQ(move_yarn(host, io, "yarn", 10, 10).error(), "cannot move");
    EXPECT_EQ(ball().x, 2500);
}

TEST_F(YarnHostTest, LateMovesAreIgnored) {
    ASSERT_TRUE(open().ok());
    ASSERT_TRUE(close_yarn(host, io, "main").ok());
    io.clear();
    // In flight when the ball was put away.
    ASSERT_TRUE(move_yarn(host, io, "yarn", 900, 900).ok());
    EXPECT_EQ(yarn()->position.x, 472);
    EXPECT_EQ(ball().x, 500);
    EXPECT_FALSE(yarn()->visible);

    // Arriving while the next open is setting the window up, before the page was reset.
    io.before("yarn.set_click_through on", [&] { ASSERT_TRUE(move_yarn(host, io, "yarn", 900, 900).ok()); });
    ASSERT_TRUE(open(100, 100).ok());
    EXPECT_EQ(yarn()->position.x, 72);
    EXPECT_EQ(ball().x, 100);

    // Once the reset is out, the page's moves are its own, even before the window shows.
    ASSERT_TRUE(close_yarn(host, io, "main").ok());
    // After the reset the move counts: 140 - 28 = 112, and the open still shows the window.
    io.before("yarn.show", [&] { ASSERT_TRUE(move_yarn(host, io, "yarn", 140, 100).ok()); });
    ASSERT_TRUE(open(100, 100).ok());
    EXPECT_EQ(yarn()->position.x, 112);
    EXPECT_TRUE(yarn()->visible);
}

TEST_F(YarnHostTest, AMoveInFlightAcrossAHideAndReopenLosesToTheOpen) {
    ASSERT_TRUE(open().ok());
    // m, cv and the two flags let each thread wait for the other's step.
    std::mutex m;
    std::condition_variable cv;
    bool move_placing = false, open_started = false;
    auto signal = [&](bool& flag) {
        std::lock_guard<std::mutex> g(m);
        flag = true;
        cv.notify_all();
    };
    auto await = [&](bool& flag) {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return flag; });
    };
    // The old page's move stalls in its placement while the ball is put away and opened anew.
    io.hook = [&](const std::string& line) {
        // 900 - 28 = 872: the late move's placement, held in the hook until the new open has
        // begun.
        if (line == "yarn.set_position 872,872") {
            signal(move_placing);
            await(open_started);
        } else if (line == "main.is_visible") {
            signal(open_started);  // only the new open asks
        }
    };
    // The hook runs before the line is logged, so this move waits before its placement takes
    // effect.
    std::thread late([&] { EXPECT_TRUE(move_yarn(host, io, "yarn", 900, 900).ok()); });
    await(move_placing);
    ASSERT_TRUE(hide_yarn(host, io).ok());
    // Its main.is_visible call frees the waiting move.
    std::thread reopen([&] { EXPECT_TRUE(open(100, 100).ok()); });
    late.join();
    reopen.join();
    // The open wins: 100 - 28 = 72 on both axes, and the ball is shown at 100.
    EXPECT_EQ(yarn()->position.x, 72);
    EXPECT_EQ(yarn()->position.y, 72);
    EXPECT_EQ(ball().x, 100);
    EXPECT_TRUE(ball().visible);
    EXPECT_TRUE(yarn()->visible);
}

// The arrival number a page's call gets as the shell takes it in.
uint64_t arrives() { return shell::Invocation("set_yarn_dragging", shell::Json(), "yarn", nullptr).arrival(); }

TEST_F(YarnHostTest, DraggingTakesTheMouseAtOnceAndReleasesThroughThePoller) {
    ASSERT_TRUE(open().ok());
    io.clear();
    // A press takes the mouse at once: click-through goes off in the same call.
    ASSERT_TRUE(set_yarn_dragging(host, io, "yarn", true, arrives()).ok());
    EXPECT_TRUE(host.dragging);
    EXPECT_EQ(yarn()->click_through, false);
    ASSERT_TRUE(set_yarn_dragging(host, io, "yarn", false, arrives()).ok());
    EXPECT_FALSE(host.dragging);
    EXPECT_EQ(yarn()->click_through, false) << "left to the poller";
    // The release leaves click-through to the feed; the press made the only window call.
    EXPECT_EQ(io.log(), std::vector<std::string>{"yarn.set_click_through off"});

    EXPECT_EQ(set_yarn_dragging(host, io, "main", true, arrives()).error(), kOnlyYarn);
    yarn()->failing["set_click_through"] = "no shape";
    EXPECT_EQ(set_yarn_dragging(host, io, "yarn", true, arrives()).error(), "no shape");
}

// A quick click sends true then false; their tasks may run the other way round.
TEST_F(YarnHostTest, AnOlderDraggingCallLandingLateChangesNothing) {
    ASSERT_TRUE(open().ok());
    const uint64_t press = arrives();
    const uint64_t release = arrives();
    io.clear();
    // The release carries the newer arrival and is applied first; the press that lands afterwards
    // is older and changes nothing.
    ASSERT_TRUE(set_yarn_dragging(host, io, "yarn", false, release).ok());
    ASSERT_TRUE(set_yarn_dragging(host, io, "yarn", true, press).ok());
    EXPECT_FALSE(host.dragging);
    EXPECT_TRUE(io.log().empty()) << "the late press takes no mouse";

    // A press made before the ball was put away does not outlive the hide.
    const uint64_t before_hide = arrives();
    ASSERT_TRUE(hide_yarn(host, io).ok());
    ASSERT_TRUE(set_yarn_dragging(host, io, "yarn", true, before_hide).ok());
    EXPECT_FALSE(host.dragging);
    ASSERT_TRUE(set_yarn_dragging(host, io, "yarn", true, arrives()).ok());
    EXPECT_TRUE(host.dragging);
}

TEST_F(YarnHostTest, ReadyAnswersTheStartDataOfTheCallingWindow) {
    // The answer carries the opening place (300, 200), the yarn window's scale, every monitor and
    // the current pointer.
    ASSERT_TRUE(open(300, 200).ok());
    yarn()->scale = 1.5;
    io.areas = std::vector<MonitorArea>{{0, 0, 1920, 1040, 1.0}, {1920, -100, 1280, 1024, 1.5}};
    io.mouse = MouseSample{2000, 5, true};
    auto r = yarn_ready(host, io, "yarn");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(shell::json_text(to_json(*r)),
              R"({"x":300.0,"y":200.0,"scale":1.5,"areas":[{"x":0,"y":0,"width":1920,"height":1040,"scale":1.0},)"
              R"({"x":1920,"y":-100,"width":1280,"height":1024,"scale":1.5}],"mouse":{"x":2000.0,"y":5.0,"down":true}})");

    EXPECT_EQ(yarn_ready(host, io, "main").error(), kOnlyYarn);
    // A failed monitor listing or a failed scale query is answered as the error itself.
    io.areas = base::err("no randr");
    EXPECT_EQ(yarn_ready(host, io, "yarn").error(), "no randr");
    yarn()->failing["scale_factor"] = "no screen";
    EXPECT_EQ(yarn_ready(host, io, "yarn").error(), "no screen");
}

}  // namespace
}  // namespace mewlark
