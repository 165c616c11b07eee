#include "yarn/yarn_host.h"

namespace mewlark {

shell::Result<void> hide_yarn(shell::App app) {
    auto& host = app.state<YarnHost>();
    {
        std::lock_guard<std::mutex> g(host.ball_lock);
        host.ball.visible = false;
        host.ball.held = false;
    }
    host.generation.fetch_add(1);
    if (auto w = app.window("yarn")) return w->hide();
    return {};
}

}  // namespace mewlark
