/*
 * Checks the configuration that build_app_context returns, and the helper that runs startup work
 * on a thread of its own. Every test builds a fresh context, so none of them depends on another.
 * The tests compare the product identity, the single main window spec, the compiled-in window icon
 * and the two capability grants against values written out in full. Those grants are queried only
 * through shell::operation_allowed, once for each window label and operation. The last test runs
 * run_on_thread_with_stack with a stack it can get and with one it cannot.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/app_context.h"
#include "main/startup.h"

// These are declared at global scope so the tests can compare the context against the same
// objects: the asset table by address and the icon by bytes.
const shell::AssetTable& mewlark_assets();
extern const unsigned char mewlark_icon16[];
extern const std::size_t mewlark_icon16_size;

namespace mewlark {
namespace {

TEST(AppContext, ProductIdentity) {
    const shell::AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.product.product_name, "Mewlark");
    EXPECT_EQ(ctx.product.version, "0.13.1");
    EXPECT_EQ(ctx.product.identifier, "com.qv.mewlark");
    EXPECT_EQ(ctx.product.package_name, "mewlark");
    EXPECT_EQ(ctx.product.description, "云雀喵喵 Mewlark - 像素黑猫桌面宠物");
    EXPECT_EQ(ctx.page_folder, "../ui");
    EXPECT_EQ(ctx.bundle_icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico"}));
    EXPECT_TRUE(ctx.inject_bridge);
}

TEST(AppContext, OnlyTheMainWindowIsConfigured) {
    const shell::AppContext ctx = build_app_context();
    ASSERT_EQ(ctx.windows.size(), 1u);
    const shell::WindowSpec& w = ctx.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Mewlark");
    EXPECT_EQ(w.width, 190);
    EXPECT_EQ(w.height, 305);
    EXPECT_FALSE(w.position.has_value());
    EXPECT_FALSE(w.center);
    EXPECT_TRUE(w.create_at_start);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focus);
    EXPECT_TRUE(w.focusable);
    EXPECT_FALSE(w.resizable);
    EXPECT_TRUE(w.maximizable);
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_FALSE(w.maximized);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.visible_on_all_workspaces);
    EXPECT_FALSE(w.content_protected);
    EXPECT_TRUE(w.file_drop);
    EXPECT_FALSE(w.incognito);
    // An empty owner means the main window is not owned by any other window.
    EXPECT_EQ(w.owner, "");
    // The shell refuses to start without the page behind the main window.
    ASSERT_NE(ctx.assets, nullptr);
    // This compares addresses, so the context must point at this very table and not at a copy of
    // it.
    EXPECT_EQ(ctx.assets, &mewlark_assets());
    // Asset keys carry a leading slash, so the page is looked up as "/index.html".
    EXPECT_NE(ctx.assets->find("/" + w.page), nullptr);
}

TEST(AppContext, DefaultWindowIconIsTheCompiledIn16x16) {
    const shell::AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.default_window_icon.width, 16u);
    EXPECT_EQ(ctx.default_window_icon.height, 16u);
    // 16 × 16 pixels × 4 RGBA bytes = 1024. These sizes are asserted first, so std::equal never
    // reads past the compiled-in array.
    ASSERT_EQ(mewlark_icon16_size, 1024u);
    ASSERT_EQ(ctx.default_window_icon.rgba.size(), 1024u);
    EXPECT_TRUE(std::equal(ctx.default_window_icon.rgba.begin(), ctx.default_window_icon.rgba.end(),
                           mewlark_icon16));
}

// The grants come back in a fixed order, main_capability first. The last check depends on that
// index.
TEST(AppContext, GrantsGiveTheNineOperationsToMainAndDroppingsOnly) {
    const auto caps = build_app_context().capabilities;
    ASSERT_EQ(caps.size(), 2u);
    EXPECT_EQ(caps[0].identifier, "main_capability");
    EXPECT_EQ(caps[1].identifier, "yarn_capability");

    // Written out, so dropping one from the shell's table shows here.
    const char* const nine[] = {
        "window:show",         "window:hide",          "window:set_focus",
        "window:set_position", "window:set_size",      "window:start_dragging",
        "autostart:is_enabled", "autostart:enable",    "autostart:disable",
    };
    // What the pages use of the default set.
    const char* const defaults[] = {
        "event:listen",          "event:unlisten",       "window:outer_position",
        "window:inner_size",     "window:outer_size",    "window:scale_factor",
        "window:is_visible",     "window:current_monitor", "window:available_monitors",
    };
    struct Case {
        const char* label;
        bool defaults;
        bool nine;
    };
    // The rows show that the main grant covers "main" and any label that starts with "poop", with
    // anything or nothing after it. A prefix elsewhere ("xpoop1") or a different case ("Poop1")
    // does not match. "yarn" gets only the default set.
    const Case cases[] = {
        {"main", true, true},
        {"poop", true, true},
        {"poop1712345678901", true, true},
        {"poop-x y", true, true},
        {"yarn", true, false},
        {"Main", false, false},   // labels match case-sensitively
        {"main2", false, false},
        {"xpoop1", false, false},
        {"Poop1", false, false},
        {"yarn2", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each operation is checked on its own, and `<< op` names the one that failed under the
        // label's trace.
        for (const char* op : defaults) EXPECT_EQ(shell::operation_allowed(caps, c.label, op), c.defaults) << op;
        for (const char* op : nine) EXPECT_EQ(shell::operation_allowed(caps, c.label, op), c.nine) << op;
        // Nothing else, whatever the window.
        for (const char* op : {"window:close", "event:emit", "window:show ", "autostart:enable*", ""})
            EXPECT_FALSE(shell::operation_allowed(caps, c.label, op)) << op;
    }
    // The nine are the main grant's only additions.
    EXPECT_EQ(caps[0].operations.size(), caps[1].operations.size() + std::size(nine));
}

// A nonzero return is an errno-style code, which is why it is shown through std::strerror.
TEST(Startup, ConfigurationThreadGetsAnEightMebibyteStack) {
    std::size_t stack = 0;
    pthread_t self{};
    // 8u << 20 = 8,388,608 bytes, which is 8 MiB.
    int rc = run_on_thread_with_stack(8u << 20, [&] {
        self = pthread_self();
        pthread_attr_t attr;
        // An ASSERT inside the lambda returns only from the lambda, so a failure here still leaves
        // rc to be checked below.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    EXPECT_EQ(rc, 0);
    // The body ran on a thread other than the test's own, so the stack it measured belongs to that
    // thread.
    EXPECT_FALSE(pthread_equal(self, pthread_self()));
    EXPECT_GE(stack, std::size_t{8} << 20);
    // The upper bound leaves room for the system to round the size up, and still rules out a
    // default stack far larger than the one asked for.
    EXPECT_LT(stack, std::size_t{9} << 20);

    // A stack the system cannot give is reported, and the body never runs.
    bool ran = false;
    // A 1 << 62 byte stack is beyond what thread creation can give. The call fails before the
    // thread exists, so `ran` stays false.
    rc = run_on_thread_with_stack(std::size_t{1} << 62, [&] { ran = true; });
    EXPECT_NE(rc, 0) << std::strerror(rc);
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace mewlark
