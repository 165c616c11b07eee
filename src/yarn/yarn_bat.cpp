// Whether the cat's strike hits the ball, decided against the host's stored ball.
#include <cmath>

#include "yarn/yarn_ops.h"

namespace mewlark {
namespace {

using base::err;
using base::Result;

constexpr char kOnlyMainBats[] = "Only the main window can bat yarn";
constexpr char kInvalidBatRequest[] = "Invalid yarn bat request";
constexpr char kInvalidBatState[] = "Invalid yarn bat state";

}  // namespace

// Only finite coordinates are accepted, and direction must be exactly 1 or -1; a direction of 0 or
// 2 is refused.
Result<void> check_bat_request(double x, double y, int32_t direction) {
    if (!std::isfinite(x) || !std::isfinite(y) || (direction != 1 && direction != -1))
        return err(kInvalidBatRequest);
    return {};
}

// Returns an error for a bad request or a bad stored state, false for a miss or a strike that
// comes too soon, and true for a hit. For a ball at (100, 100) struck at (103, 104), the distance
// is 5, so the strike hits when kBatRadius * scale is at least 5.
Result<bool> accept_bat(const BallState& ball, bool dragging, double x, double y, int32_t direction,
                        double scale, const std::optional<MonotonicTime>& last_bat, MonotonicTime now) {
    if (auto ok = check_bat_request(x, y, direction); !ok) return err(ok.error());
    if (!std::isfinite(ball.x) || !std::isfinite(ball.y) || !std::isfinite(scale) || !(scale > 0.0))
        return err(kInvalidBatState);
    if (!ball.visible || ball.held || dragging) return false;
    const double dx = ball.x - x, dy = ball.y - y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (!(distance <= kBatRadius * scale)) return false;  // NaN refuses too
    if (!last_bat) return true;
    // A clock reading earlier than the last bat is refused rather than counted as spacing.
    return now >= *last_bat && now - *last_bat >= kBatSpacing;
}

Result<bool> bat_yarn(YarnHost& host, YarnIo& io, const std::string& caller, double x, double y,
                      int32_t direction) {
    // The caller is checked before the window is looked up, so no other window can cause any
    // window query.
    if (caller != kMainLabel) return err(kOnlyMainBats);
    if (auto ok = check_bat_request(x, y, direction); !ok) return err(ok.error());
    auto yarn = io.window(kYarnLabel);
    // A missing yarn window is a miss, not an error.
    if (!yarn) return false;
    auto visible = yarn->is_visible();
    if (!visible) return err(visible.error());
    if (!*visible) return false;
    auto scale = yarn->scale_factor();
    if (!scale) return err(scale.error());

    YarnBat bat;
    {
        // last_bat before ball: the clock reading and the update of last_bat happen under both,
        // so two overlapping bats cannot both pass the spacing.
        std::lock_guard<std::mutex> spacing(host.last_bat_lock);
        std::lock_guard<std::mutex> g(host.ball_lock);
        const MonotonicTime now = io.now();
        auto accepted = accept_bat(host.ball, host.dragging.load(), x, y, direction, *scale,
                                   host.last_bat, now);
        if (!accepted) return err(accepted.error());
        if (!*accepted) return false;
        // The time is recorded only once the bat is accepted, so a refused strike does not restart
        // the spacing.
        host.last_bat = now;
        // The ball is copied while the locks are held, and the event is sent after they are
        // released.
        bat = YarnBat{host.ball.x, host.ball.y, direction};
    }
    // By this point last_bat is already updated, and it stays updated even when the send fails.
    if (auto sent = io.emit("yarn-bat", shell::json_text(to_json(bat))); !sent) return err(sent.error());
    return true;
}

}  // namespace mewlark
