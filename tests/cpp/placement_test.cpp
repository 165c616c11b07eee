// Start-up placement of the cat's window and the tray menu's actions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "main/placement.h"
#include "main/setup.h"

namespace mewlark {
namespace {

// right_margin is 48 times the scale, rounded half away from zero: 1.25 gives 60, 1/96 gives
// exactly 0.5 and so 1, and a hair below that gives 0. NaN gives 0, and infinities or products
// beyond the int32 range clamp to its limits.
TEST(RightMargin, RoundsHalfAwayFromZeroAndSaturates) {
    struct Case {
        double scale;
        int32_t margin;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{
             {1.0, 48}, {1.25, 60}, {1.5, 72}, {1.75, 84}, {2.0, 96},
             {0.0, 0}, {1.0 / 96.0, 1},   // 0.5 rounds up
             {-1.0 / 96.0, -1},          // -0.5 rounds away from zero
             {1.0 / 96.0 - 1e-9, 0},     // just below a half
             {nan, 0}, {inf, std::numeric_limits<int32_t>::max()},
             {-inf, std::numeric_limits<int32_t>::min()},
             {1e9, std::numeric_limits<int32_t>::max()},
             {-1e9, std::numeric_limits<int32_t>::min()}}) {
        EXPECT_EQ(right_margin(c.scale), c.margin) << "scale " << c.scale;
    }
}

// Only the work area and scale are set; name and position keep their defaults.
shell::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale) {
    shell::Monitor m;
    m.work_position = {x, y};
    m.work_size = {w, h};
    m.scale_factor = scale;
    return m;
}

// The host reports the scale Qt draws at, whatever set it (QT_SCALE_FACTOR, per-screen factors,
// Xft.dpi): the page's device pixel ratio.
TEST(ToolkitScale, FollowsTheToolkitScreenOfTheMonitor) {
    const auto screen = [](std::string name, int32_t x, double scale) {
        shell::Monitor m;
        m.name = std::move(name);
        m.position = {x, 0};
        m.scale_factor = scale;
        return m;
    };
    const shell::Monitor right = screen("RIGHT", 1920, 1.0);  // the platform's own value: 1
    struct Case {
        const char* what;
        std::vector<shell::Monitor> toolkit;
        double scale;
    };
    // The monitor is matched to a toolkit screen by name or by origin, else the first toolkit
    // screen is used. With no toolkit screens, the monitor's own 1.0 is kept.
    for (const Case& c : std::vector<Case>{
             {"same name", {screen("LEFT", 0, 1.25), screen("RIGHT", 0, 1.5)}, 1.5},
             {"same origin", {screen("LEFT", 0, 1.25), screen("other", 1920, 1.5)}, 1.5},
             {"only screen", {screen("screen", 0, 1.5)}, 1.5},
             {"first screen", {screen("a", 0, 1.25), screen("b", 5000, 2.0)}, 1.25},
             {"no screen", {}, 1.0}}) {
        EXPECT_DOUBLE_EQ(toolkit_scale(right, c.toolkit), c.scale) << c.what;
    }
}

// x is work left plus width minus right_margin minus the outer width, and y is work top plus
// height minus the outer height. Each is raised to the work area's origin when it falls short. At
// 125%: 2400 - 60 - 238 = 2102 and 1300 - 381 = 919. In the narrow case, 100 + 200 - 48 - 190 = 62
// is below 100, so x is 100.
TEST(BottomRightPosition, SitsOnTheWorkAreaBottomAndClampsToItsOrigin) {
    struct Case {
        const char* what;
        shell::Monitor m;
        shell::PhysicalSize outer;
        int32_t x, y;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : std::vector<Case>{
             {"created size at 100%", monitor(0, 0, 1920, 1040, 1.0), {190, 305}, 1682, 735},
             {"125%", monitor(0, 0, 2400, 1300, 1.25), {238, 381}, 2102, 919},
             {"200%", monitor(0, 0, 3840, 2080, 2.0), {380, 610}, 3364, 1470},
             {"work area with an offset (left/top panels)", monitor(1920, 30, 1280, 994, 1.0),
              {190, 305}, 1920 + 1280 - 48 - 190, 30 + 994 - 305},
             {"negative origin (monitor left of the primary)", monitor(-1280, 0, 1280, 1024, 1.0),
              {190, 305}, -1280 + 1280 - 238, 719},
             {"narrower than window plus margin", monitor(100, 50, 200, 1040, 1.0), {190, 305}, 100, 785},
             {"exactly window plus margin", monitor(0, 0, 238, 1040, 1.0), {190, 305}, 0, 735},
             {"shorter than the window", monitor(100, 50, 1920, 300, 1.0), {190, 305}, 1782, 50},
             {"both too small", monitor(-10, -20, 10, 10, 1.0), {190, 305}, -10, -20},
             {"NaN scale gives no margin", monitor(0, 0, 1920, 1040, nan), {190, 305}, 1730, 735},
         }) {
        auto p = bottom_right_position(c.m, c.outer);
        EXPECT_EQ(p.x, c.x) << c.what;
        EXPECT_EQ(p.y, c.y) << c.what;
    }
}

// Records what the tray handler did, in order.
class RecordingTarget : public TrayTarget {
public:
    // A Result, so a failed visibility query can be simulated.
    base::Result<bool> visible = true;
    std::vector<std::string> calls;

    // Each override only records its name, so the order of calls is the outcome under test.
    base::Result<bool> is_visible() override {
        calls.push_back("is_visible");
        return visible;
    }
    void show() override { calls.push_back("show"); }
    void hide() override { calls.push_back("hide"); }
    void pin_on_top() override { calls.push_back("pin"); }
    void hide_yarn() override { calls.push_back("hide_yarn"); }
    void open_settings() override { calls.push_back("open_settings"); }
    void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }
};

// show toggles the window: visible hides the yarn and then the window, while hidden or an error
// counts as hidden and shows then pins. settings shows without asking visibility, and quit hides
// the yarn before exit 0. Ids match case-sensitively, and unknown ones do nothing.
TEST(TrayMenu, EachItemActsInItsOrder) {
    using V = std::vector<std::string>;
    struct Case {
        const char* id;
        base::Result<bool> visible;
        V calls;
    };
    for (const Case& c : std::vector<Case>{
             {"show", true, V{"is_visible", "hide_yarn", "hide"}},
             {"show", false, V{"is_visible", "show", "pin"}},
             {"show", base::err("gone"), V{"is_visible", "show", "pin"}},
             {"settings", false, V{"show", "open_settings"}},
             {"quit", true, V{"hide_yarn", "exit 0"}},
             {"Quit", true, V{}},
             {"", true, V{}},
         }) {
        RecordingTarget t;
        t.visible = c.visible;
        handle_tray_item(t, c.id);
        EXPECT_EQ(t.calls, c.calls) << "item " << c.id;
    }
}

}  // namespace
}  // namespace mewlark
