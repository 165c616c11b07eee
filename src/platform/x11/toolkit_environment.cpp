// What the toolkit must be told before it starts on an X11 desktop: Qt's xcb platform.
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"

namespace platform {

std::vector<std::pair<std::string, std::string>> toolkit_environment(
    const std::function<std::optional<std::string>(const char*)>& getenv, bool gpu) {
    auto unset = [&](const char* name) {
        auto v = getenv(name);
        return !v || v->empty();
    };
    std::vector<std::pair<std::string, std::string>> out;
    // Under Wayland Qt would pick its Wayland platform, where a window can neither place itself
    // nor stay on top and the X pollers fail; XWayland serves the xcb platform.
    if (unset("QT_QPA_PLATFORM")) out.emplace_back("QT_QPA_PLATFORM", "xcb");
    // Per-monitor work areas with several monitors come only from _NET_WORKAREA.
    if (unset("QT_RELY_ON_NET_WORKAREA_ATOM")) out.emplace_back("QT_RELY_ON_NET_WORKAREA_ATOM", "1");
    // Without a GPU, OpenGL is a software rasteriser and Qt Quick's own software path presents
    // frames at a third of its cost.
    if (!gpu && unset("QT_QUICK_BACKEND")) out.emplace_back("QT_QUICK_BACKEND", "software");
    return out;
}

void prepare_toolkit_environment() {
    auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
    for (const auto& [name, value] : toolkit_environment(env, has_gpu()))
        ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace platform
