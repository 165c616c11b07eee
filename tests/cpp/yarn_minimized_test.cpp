// The cat window's minimised state as the yarn feed reads it from a real X server: the window
// manager's WM_STATE and the EWMH hidden flag.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/desktop.h"
#include "x11_test_window.h"

namespace platform {
namespace {

// Both programs must be present: the test makes a real window on a private X server, then uses
// xprop to write the properties a window manager would record on it.
TEST(WindowMinimized, ReadsWhatTheWindowManagerRecorded) {
    auto server = mewlark::test::Xvfb::start();
    if (!server) GTEST_SKIP() << "Xvfb is not installed";
    if (!mewlark::test::have_program("xprop")) GTEST_SKIP() << "xprop is not installed";
    mewlark::test::TestWindow window(server->display(), 10, 10, 56, 56);
    auto desktop = open_desktop(server->display());
    const std::string id = std::to_string(window.id());
    // A failed read fails the test and also counts as not minimised, so each step below still
    // compares two booleans.
    auto minimized = [&] {
        auto r = desktop->window_minimized(window.id());
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() && *r;
    };

    // A fresh window has neither WM_STATE nor _NET_WM_STATE, so it reads as not minimised.
    EXPECT_FALSE(minimized());
    struct Step {
        const char* command;
        bool minimized;
    };
    // Each group of steps removes its property before the next group starts, so only one of the
    // two properties is on the window at any step.
    for (const Step& s : std::vector<Step>{
             {"-f WM_STATE 32c -set WM_STATE '1, 0'", false},  // NormalState
             {"-f WM_STATE 32c -set WM_STATE '3, 0'", true},   // IconicState
             {"-remove WM_STATE", false},
             {"-f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_ABOVE", false},
             {"-f _NET_WM_STATE 32a -set _NET_WM_STATE _NET_WM_STATE_HIDDEN", true},
             {"-remove _NET_WM_STATE", false},
         }) {
        SCOPED_TRACE(s.command);
        ASSERT_EQ(server->run("xprop -id " + id + " " + s.command), 0);
        EXPECT_EQ(minimized(), s.minimized);
    }
    // An id that names no window must give an error rather than a plain false.
    EXPECT_FALSE(desktop->window_minimized(0x7fffff0).ok()) << "no such window";
}

}  // namespace
}  // namespace platform
