// What the toolkit is told before it starts.
#include <gtest/gtest.h>

#include <map>

#include "platform/process.h"

namespace {

using Env = std::map<std::string, std::string>;

std::vector<std::pair<std::string, std::string>> for_env(const Env& env, bool gpu) {
    return platform::toolkit_environment(
        [&](const char* name) -> std::optional<std::string> {
            auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        gpu);
}

TEST(ToolkitEnvironment, XcbUnlessTheUserChoseAPlatform) {
    using V = std::vector<std::pair<std::string, std::string>>;
    // A Wayland session: still xcb (XWayland), where windows place themselves and stay on top.
    EXPECT_EQ(for_env({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}, true),
              (V{{"QT_QPA_PLATFORM", "xcb"}, {"QT_RELY_ON_NET_WORKAREA_ATOM", "1"}}));
    EXPECT_EQ(for_env({{"QT_QPA_PLATFORM", ""}}, true),
              (V{{"QT_QPA_PLATFORM", "xcb"}, {"QT_RELY_ON_NET_WORKAREA_ATOM", "1"}}));
    // The user's own choice stands.
    EXPECT_EQ(for_env({{"QT_QPA_PLATFORM", "wayland"}, {"QT_RELY_ON_NET_WORKAREA_ATOM", "0"}}, true), V{});
    EXPECT_EQ(for_env({{"QT_QPA_PLATFORM", "offscreen"}}, false),
              (V{{"QT_RELY_ON_NET_WORKAREA_ATOM", "1"}, {"QT_QUICK_BACKEND", "software"}}));
    EXPECT_EQ(for_env({{"QT_QPA_PLATFORM", "xcb"}, {"QT_QUICK_BACKEND", "opengl"}}, false),
              (V{{"QT_RELY_ON_NET_WORKAREA_ATOM", "1"}}));
}

}  // namespace
