// The desktop layer: the layout-free key table and monitor assembly, then the X11 implementation
// against a private Xvfb driven by xdotool and xprop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/desktop.h"
#include "platform/keymap.h"
#include "platform/monitors.h"
#include "x11_test_window.h"

namespace platform {
namespace {

using mewlark::test::wait_for;

std::array<uint8_t, 32> keymap_with(std::initializer_list<int> keycodes) {
    std::array<uint8_t, 32> m{};
    for (int k : keycodes) m[k >> 3] |= uint8_t(1u << (k & 7));
    return m;
}

TEST(Keymap, PushToTalkAndCommonKeysByEvdevCode) {
    struct Case {
        int keycode;
        std::vector<int> vks;  // every virtual key that reads held
    };
    for (const Case& c : std::vector<Case>{
             {49, {0xC0}},               // grave
             {68, {0x71}},               // F2
             {70, {0x73}},               // F4
             {74, {0x77}},               // F8
             {105, {0x11, 0xA3}},        // Control_R, plus the generic Control code
             {37, {0x11, 0xA2}},         // Control_L
             {108, {0x12, 0xA5}},        // Alt_R / AltGr
             {50, {0x10, 0xA0}},         // Shift_L
             {38, {0x41}},               // A
             {52, {0x5A}},               // Z
             {19, {0x30}},               // 0
             {36, {0x0D}},               // Return
             {104, {0x0D}},              // KP_Enter
             {133, {0x5B}},              // Super_L
             {134, {0x5C}},              // Super_R
             {90, {0x60}},               // KP_0
             {96, {0x7B}},               // F12
             {77, {0x90}},               // Num_Lock (read, never counted)
             {8, {}},                    // keycode 8 is nothing
         }) {
        KeyStates down;
        key_states_from_keymap(keymap_with({c.keycode}), down);
        std::vector<int> held;
        for (int vk = 0; vk < 256; ++vk)
            if (down[vk]) held.push_back(vk);
        EXPECT_EQ(held, c.vks) << "keycode " << c.keycode;
    }
    EXPECT_EQ(keycode_for_vk(0xC0), 49);
    EXPECT_EQ(keycode_for_vk(0x07), 0);
}

TEST(Monitors, XftDpiGivesTheScale) {
    EXPECT_DOUBLE_EQ(scale_from_resources("Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n"), 1.25);
    EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi: 192"), 2.0);
    EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi:\t96\n"), 1.0);
    EXPECT_DOUBLE_EQ(scale_from_resources(""), 1.0);
    EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi:\tbig\n"), 1.0);
    EXPECT_DOUBLE_EQ(scale_from_resources("Xft.dpi:\t0\n"), 1.0);
    EXPECT_DOUBLE_EQ(scale_from_resources("XXft.dpi:\t200\n"), 1.0);
}

TEST(Monitors, WorkAreaIsTheDesktopWorkAreaCutToEachOutput) {
    const std::vector<std::pair<std::string, Rect>> outputs = {
        {"L", {0, 0, 1920, 1080}}, {"R", {1920, 0, 1280, 1024}}, {"Far", {5000, 0, 800, 600}}};
    auto ms = assemble_monitors(outputs, Rect{0, 0, 3200, 1040}, 1.5);
    ASSERT_EQ(ms.size(), 3u);
    EXPECT_EQ(ms[0].name, "L");
    EXPECT_EQ((std::tuple{ms[0].work.x, ms[0].work.y, ms[0].work.width, ms[0].work.height}),
              (std::tuple{0, 0, 1920u, 1040u}));
    EXPECT_EQ((std::tuple{ms[1].work.x, ms[1].work.width, ms[1].work.height}),
              (std::tuple{1920, 1280u, 1024u}));
    EXPECT_EQ(ms[2].work.width, 800u) << "a work area that misses the output leaves it whole";
    EXPECT_DOUBLE_EQ(ms[1].scale, 1.5);

    auto none = assemble_monitors(outputs, std::nullopt, 1.0);
    EXPECT_EQ(none[0].work.height, 1080u);
}

TEST(Monitors, WindowBelongsToTheMonitorItOverlapsMost) {
    std::vector<MonitorInfo> ms = {{"L", {0, 0, 1920, 1080}, {}, 1.0}, {"R", {1920, 0, 1280, 1024}, {}, 1.0}};
    EXPECT_EQ(monitor_for({1800, 100, 190, 305}, ms)->name, "L");
    EXPECT_EQ(monitor_for({1850, 100, 190, 305}, ms)->name, "R");
    EXPECT_EQ(monitor_for({4000, 100, 190, 305}, ms)->name, "R") << "off every monitor: nearest";
    EXPECT_FALSE(monitor_for({0, 0, 10, 10}, {}).has_value());
}

TEST(NoDisplay, EveryReadFailsAndNothingIsHeld) {
    auto d = open_desktop(":1999");  // nothing listens there
    EXPECT_FALSE(d->pointer_position());
    EXPECT_FALSE(d->left_button_down());
    EXPECT_FALSE(d->window_outer_position(1));
    EXPECT_FALSE(d->set_click_through(1, true));
    KeyStates down;
    down.fill(true);
    d->read_keys(down);
    EXPECT_EQ(std::count(down.begin(), down.end(), true), 0);
    EXPECT_FALSE(d->followed_pointer_state());
    down.fill(true);
    d->followed_read_keys(down);
    EXPECT_EQ(std::count(down.begin(), down.end(), true), 0);
}

// A poller thread can meet the lost display while another thread is already in exit(), after
// the program's static objects are gone. This runs then: registered before any of them was made.
Desktop* g_met_while_ending = nullptr;
__attribute__((constructor(101))) void call_after_statics_are_gone() {
    std::atexit([] {
        if (g_met_while_ending) (void)g_met_while_ending->pointer_position();
    });
}

TEST(LostDisplay, OursMetWhileTheProcessEndsNeverEndsItAgain) {
    if (!mewlark::test::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EXIT(
        {
            init_threads();
            mewlark::test::install_exiting_io_error_handler(42);  // as the toolkit does
            auto server = mewlark::test::Xvfb::start();
            auto desktop = open_desktop(server->display());
            if (!desktop->pointer_position()) std::_Exit(3);
            server.reset();
            g_met_while_ending = desktop.release();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LostDisplay, TheToolkitsConnectionIsLeftToItsEventLoop) {
    if (!mewlark::test::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EXIT(
        {
            init_threads();
            mewlark::test::install_exiting_io_error_handler(42);
            auto server = mewlark::test::Xvfb::start();
            void* toolkit = mewlark::test::open_raw_display(server->display());
            adopt_toolkit_display(toolkit);
            if (!mewlark::test::round_trip(toolkit)) std::_Exit(3);
            server.reset();
            // The call fails and returns: ending the process is the toolkit's loop's turn.
            if (mewlark::test::round_trip(toolkit)) std::_Exit(4);
            // Its exit() ends at once, before any library's destructors, with status 1.
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// Where the toolkit reports its broken connection the process ends at once with status 1, before
// any clean-up registered since start-up (a library loaded later, a static first used later). The
// server is this process's, so the forked child that loses it leaves nothing behind.
TEST(LostDisplay, EndsWhereTheToolkitReportsItWhateverWasLoadedSince) {
    if (!mewlark::test::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    enum class Loss { ServerGone, OversizedRequest, ServerGoneUnderAnotherConnection };
    for (Loss loss : {Loss::ServerGone, Loss::OversizedRequest, Loss::ServerGoneUnderAnotherConnection}) {
        SCOPED_TRACE(int(loss));
        auto server = mewlark::test::Xvfb::start();
        ASSERT_TRUE(server);
        EXPECT_EXIT(
            {
                init_threads();
                mewlark::test::install_exiting_io_error_handler(42);  // as the toolkit does
                void* toolkit = mewlark::test::open_raw_display(server->display());
                void* other = mewlark::test::open_raw_display(server->display());  // as a library's own
                if (!toolkit || !other) std::_Exit(2);
                adopt_toolkit_display(toolkit);
                if (!mewlark::test::round_trip(toolkit) || !mewlark::test::round_trip(other)) std::_Exit(3);
                end_now_if_display_gone();  // a sound connection goes on
                end_now_if_display_shut();
                std::atexit([] { std::_Exit(7); });  // registered later: must never run
                switch (loss) {
                case Loss::ServerGone:
                    server->end_without_waiting();
                    mewlark::test::wait_for_hangup(toolkit);
                    (void)mewlark::test::round_trip(toolkit);  // the X library meets the loss
                    end_now_if_display_shut();
                    std::fputs("left to the toolkit's report\n", stderr);
                    break;
                case Loss::OversizedRequest:
                    // Shut by the X library while the server and the socket stay up: the toolkit
                    // never reports it, and the next turn of its loop ends the process.
                    if (!mewlark::test::send_oversized_request(toolkit)) std::_Exit(4);
                    end_now_if_display_shut();
                    std::_Exit(8);
                case Loss::ServerGoneUnderAnotherConnection:
                    // That connection's handler calls exit(42) on this, the toolkit's, thread.
                    server->end_without_waiting();
                    mewlark::test::wait_for_hangup(other);
                    (void)mewlark::test::round_trip(other);
                    std::_Exit(5);
                }
                end_now_if_display_gone();
                std::_Exit(6);
            },
            ::testing::ExitedWithCode(1), loss == Loss::ServerGone ? "left to the toolkit's report" : "");
    }
}

class X11DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_threads();
        server = mewlark::test::Xvfb::start();
        if (!server) GTEST_SKIP() << "Xvfb is not installed";
        desktop = open_desktop(server->display());
    }
    void need(const char* program) {
        if (!mewlark::test::have_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::unique_ptr<mewlark::test::Xvfb> server;
    std::unique_ptr<Desktop> desktop;
};

TEST_F(X11DesktopTest, ALostDisplayFailsEveryCallAndLeavesTheProcessRunning) {
    ASSERT_TRUE(desktop->pointer_position());
    EXPECT_FALSE(desktop->display_lost());
    server.reset();  // the X server ends under the open connection
    // Xlib's own handling would end this test process at the first call.
    EXPECT_FALSE(desktop->pointer_position());
    EXPECT_TRUE(desktop->display_lost());
    EXPECT_FALSE(desktop->window_outer_size(1));
    EXPECT_FALSE(desktop->left_button_down());
    desktop.reset();  // leaves the dead connection alone
    EXPECT_FALSE(open_desktop()->display_lost()) << "a desktop that never had a display is not lost";
}

TEST_F(X11DesktopTest, PointerAndLeftButton) {
    need("xdotool");
    ASSERT_EQ(server->run("xdotool mousemove 300 400"), 0);
    EXPECT_TRUE(wait_for([&] {
        auto p = desktop->pointer_position();
        return p && p->x == 300 && p->y == 400;
    }));
    EXPECT_FALSE(desktop->left_button_down());
    ASSERT_EQ(server->run("xdotool mousedown 1"), 0);
    EXPECT_TRUE(wait_for([&] { return desktop->left_button_down(); }));
    ASSERT_EQ(server->run("xdotool mouseup 1"), 0);
    EXPECT_TRUE(wait_for([&] { return !desktop->left_button_down(); }));
}

// The reads a poller makes every cycle follow the input: a warp (no input event) still shows,
// a click and a key at once, and nothing is asked again while nothing came.
TEST_F(X11DesktopTest, FollowedReadsSeeWarpsButtonsAndKeys) {
    need("xdotool");
    auto at = [&](double x, double y, bool down) {
        auto p = desktop->followed_pointer_state();
        return p && p->at.x == x && p->at.y == y && p->left_down == down;
    };
    ASSERT_TRUE(desktop->followed_pointer_state());
    ASSERT_EQ(server->run("xdotool mousemove 300 400"), 0);
    EXPECT_TRUE(wait_for([&] { return at(300, 400, false); }));
    ASSERT_EQ(server->run("xdotool mousedown 1"), 0);
    EXPECT_TRUE(wait_for([&] { return at(300, 400, true); }));
    ASSERT_EQ(server->run("xdotool mousemove 310 420 mouseup 1"), 0);
    EXPECT_TRUE(wait_for([&] { return at(310, 420, false); }));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(at(310, 420, false)) << "a still pointer reads the same";

    KeyStates down{};
    desktop->followed_read_keys(down);  // the first call reads
    EXPECT_EQ(std::count(down.begin(), down.end(), true), 0);
    down[0x41] = true;
    desktop->followed_read_keys(down);
    EXPECT_TRUE(down[0x41]) << "without key input the keys are not read again";
    ASSERT_EQ(server->run("xdotool keydown grave"), 0);
    EXPECT_TRUE(wait_for([&] {
        desktop->followed_read_keys(down);
        return down[0xC0] && !down[0x41];
    }));
    ASSERT_EQ(server->run("xdotool keyup grave"), 0);
    EXPECT_TRUE(wait_for([&] {
        desktop->followed_read_keys(down);
        return std::count(down.begin(), down.end(), true) == 0;
    }));
}

TEST_F(X11DesktopTest, TheSleepBetweenReadsLastsItsPeriodAndNotesWhatCame) {
    need("xdotool");
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    KeyStates down{};
    desktop->followed_read_keys(down);
    auto started = Clock::now();
    desktop->sleep_between_reads(50ms);
    EXPECT_GE(Clock::now() - started, 50ms);
    down[0x41] = true;
    desktop->followed_read_keys(down);
    EXPECT_TRUE(down[0x41]) << "nothing came: the keys are taken as they were";
    down[0x41] = false;

    // A key pressed during the sleep: the sleep still lasts its period, the next read sees it.
    ASSERT_EQ(server->run("sh -c 'sleep 0.1; xdotool keydown a' &"), 0);
    started = Clock::now();
    desktop->sleep_between_reads(2000ms);
    EXPECT_GE(Clock::now() - started, 2000ms);
    desktop->followed_read_keys(down);
    EXPECT_TRUE(down[0x41]);
    ASSERT_EQ(server->run("xdotool keyup a"), 0);
}

TEST_F(X11DesktopTest, WindowChangesAreReportedOnlyWhenTheyHappen) {
    need("xdotool");
    mewlark::test::TestWindow w(server->display(), 100, 100, 56, 56);
    ASSERT_TRUE(w.viewable());
    auto changes = [&] { return desktop->window_changes(w.id()); };
    WindowChanges first = changes();
    EXPECT_TRUE(first.shown && first.geometry) << "the first call knows nothing yet";
    ASSERT_TRUE(desktop->pointer_position());  // a round trip: anything pending has come
    WindowChanges still = changes();
    EXPECT_FALSE(still.shown || still.geometry);

    const std::string id = std::to_string(w.id());
    ASSERT_EQ(server->run("xdotool windowmove " + id + " 300 200"), 0);
    EXPECT_TRUE(wait_for([&] { return changes().geometry; }));
    ASSERT_EQ(server->run("xdotool windowunmap " + id), 0);
    EXPECT_TRUE(wait_for([&] { return changes().shown; }));
}

TEST_F(X11DesktopTest, HeldKeysByPosition) {
    need("xdotool");
    KeyStates down;
    auto held = [&](int vk) {
        desktop->read_keys(down);
        return down[vk];
    };
    ASSERT_EQ(server->run("xdotool keydown grave"), 0);
    EXPECT_TRUE(wait_for([&] { return held(0xC0); }));
    // By keycode: xdotool's Control_R would also press the left Control as a modifier.
    ASSERT_EQ(server->run("xdotool keydown 105 keyup grave"), 0);
    EXPECT_TRUE(wait_for([&] { return held(0xA3) && !held(0xC0); }));
    EXPECT_FALSE(down[0xA2]);
    EXPECT_TRUE(down[0x11]);
    ASSERT_EQ(server->run("xdotool keyup 105"), 0);
    EXPECT_TRUE(wait_for([&] {
        desktop->read_keys(down);
        return std::count(down.begin(), down.end(), true) == 0;
    }));
}

TEST_F(X11DesktopTest, OuterRectangleOfAWindow) {
    mewlark::test::TestWindow w(server->display(), 1682, 735, 190, 305);
    ASSERT_TRUE(w.viewable());
    auto pos = desktop->window_outer_position(w.id());
    ASSERT_TRUE(pos) << pos.error();
    EXPECT_EQ(pos->x, 1682);
    EXPECT_EQ(pos->y, 735);
    auto size = desktop->window_outer_size(w.id());
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 190u);
    EXPECT_EQ(size->height, 305u);

    // A window that is gone fails the read instead of ending the process.
    auto gone = desktop->window_outer_position(0x7ffff0);
    EXPECT_FALSE(gone);
    EXPECT_FALSE(desktop->window_outer_size(0x7ffff0));
    EXPECT_FALSE(desktop->set_click_through(0x7ffff0, true));
    EXPECT_TRUE(desktop->pointer_position()) << "the connection survives the errors";
}

TEST_F(X11DesktopTest, ClickThroughLetsClicksReachTheWindowBelow) {
    need("xdotool");
    mewlark::test::TestWindow below(server->display(), 0, 0, 800, 600);
    mewlark::test::TestWindow cat(server->display(), 100, 100, 190, 305);
    ASSERT_TRUE(cat.viewable());
    ASSERT_EQ(cat.input_rectangles().size(), 1u) << "full input region by default";

    ASSERT_TRUE(desktop->set_click_through(cat.id(), true));
    EXPECT_TRUE(cat.input_rectangles().empty());
    EXPECT_TRUE(cat.viewable()) << "stays mapped";
    ASSERT_EQ(server->run("xdotool mousemove 150 150 click 1"), 0);
    EXPECT_TRUE(wait_for([&] { return below.pressed(); }));
    EXPECT_FALSE(cat.pressed());

    ASSERT_TRUE(desktop->set_click_through(cat.id(), false));
    auto full = cat.input_rectangles();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ((std::tuple{full[0].x, full[0].y, full[0].width, full[0].height}),
              (std::tuple{0, 0, 190u, 305u}));
    ASSERT_EQ(server->run("xdotool click 1"), 0);
    EXPECT_TRUE(wait_for([&] { return cat.pressed(); }));
    EXPECT_FALSE(below.pressed());
}

TEST_F(X11DesktopTest, MonitorsWithWorkAreasAndScale) {
    need("xrandr");
    need("xprop");
    ASSERT_EQ(server->run("xrandr --setmonitor LEFT 960/254x1080/286+0+0 none"), 0);
    ASSERT_EQ(server->run("xrandr --setmonitor RIGHT 960/254x1080/286+960+0 none"), 0);
    ASSERT_EQ(server->run("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 24, 1920, 1016'"), 0);
    ASSERT_EQ(server->run("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t144\n'"), 0);

    std::optional<MonitorInfo> left, right;
    EXPECT_TRUE(wait_for([&] {
        auto ms = desktop->monitors();
        if (!ms) return false;
        left.reset();
        right.reset();
        for (const auto& m : *ms) {
            if (m.name == "LEFT") left = m;
            if (m.name == "RIGHT") right = m;
        }
        return left && right && left->work.y == 24 && left->scale == 1.5;
    }));
    ASSERT_TRUE(left && right);
    EXPECT_EQ((std::tuple{right->bounds.x, right->bounds.width, right->bounds.height}),
              (std::tuple{960, 960u, 1080u}));
    EXPECT_EQ((std::tuple{right->work.x, right->work.y, right->work.width, right->work.height}),
              (std::tuple{960, 24, 960u, 1016u}));
    EXPECT_EQ(monitor_for({1682, 735, 190, 305}, *desktop->monitors())->name, "RIGHT");
}

TEST_F(X11DesktopTest, SingleScreenWithoutWorkAreaIsWhole) {
    auto ms = desktop->monitors();
    ASSERT_TRUE(ms) << ms.error();
    ASSERT_FALSE(ms->empty());
    EXPECT_EQ((std::tuple{(*ms)[0].work.width, (*ms)[0].work.height}), (std::tuple{1920u, 1080u}));
    EXPECT_DOUBLE_EQ((*ms)[0].scale, 1.0);
}

}  // namespace
}  // namespace platform
