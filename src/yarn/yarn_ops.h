#pragma once
// The yarn commands' bodies over the YarnIo seam, after argument decoding. `caller` is the label
// of the window whose page invoked the command.
#include <optional>
#include <string>

#include "shell/app.h"
#include "yarn/yarn_host.h"
#include "yarn/yarn_io.h"

namespace mewlark {

inline constexpr char kMainLabel[] = "main";
inline constexpr char kYarnLabel[] = "yarn";

// The yarn window's creation settings; owned by the window that opened the ball.
shell::WindowSpec yarn_window_spec(const std::string& owner);

base::Result<void> require_yarn_caller(const std::string& caller);

// Sends yarn-state while the main window exists; a failed send is ignored.
void emit_yarn_state(YarnIo& io, const BallState& ball);

base::Result<void> place_yarn_window(YarnWindow& window, double x, double y);
base::Result<YarnReset> yarn_snapshot(YarnHost& host, YarnIo& io, YarnWindow& window);

base::Result<void> hide_yarn(YarnHost& host, YarnIo& io);

base::Result<void> open_yarn(YarnHost& host, YarnIo& io, const std::string& caller, double x, double y);
base::Result<void> close_yarn(YarnHost& host, YarnIo& io, const std::string& caller);
base::Result<YarnReset> yarn_ready(YarnHost& host, YarnIo& io, const std::string& caller);
base::Result<void> yarn_state(YarnHost& host, YarnIo& io, const std::string& caller,
                               const BallState& payload);
base::Result<void> move_yarn(YarnHost& host, YarnIo& io, const std::string& caller, double x, double y);
// `arrival`: the invocation's arrival number; a call older than the last one applied, or than
// the last open or hide, changes nothing.
base::Result<void> set_yarn_dragging(YarnHost& host, YarnIo& io, const std::string& caller,
                                      bool dragging, uint64_t arrival);

// Bats: the request check, the pure decision and the command.
inline constexpr double kBatRadius = 48.0;                      // physical px at scale 1
inline constexpr std::chrono::milliseconds kBatSpacing{700};

base::Result<void> check_bat_request(double x, double y, int32_t direction);
base::Result<bool> accept_bat(const BallState& ball, bool dragging, double x, double y,
                               int32_t direction, double scale,
                               const std::optional<MonotonicTime>& last_bat, MonotonicTime now);
base::Result<bool> bat_yarn(YarnHost& host, YarnIo& io, const std::string& caller, double x,
                             double y, int32_t direction);

}  // namespace mewlark
