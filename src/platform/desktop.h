#pragma once
// What the host needs from the desktop: the pointer, the keyboard, one window's outer rectangle,
// click-through and the monitors. One Desktop per thread: each holds its own connection, so no
// poller ever waits on the event loop. No platform type appears here; X11 lives in its .cpp files.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "base/result.h"

namespace platform {

// Must run before any other thread or toolkit touches the display connection (first in main).
void init_threads();

// The toolkit's own display connection (an Xlib Display; null: none). Called on the toolkit's
// event-loop thread once the toolkit is up. A lost display then ends the process once, from that
// loop, whichever thread meets the loss first.
void adopt_toolkit_display(void* display);

// Ends the process at once with status 1 (output flushed, no clean-up run) when the toolkit's
// connection is broken: closed by the server or shut by the X library itself. Called where the
// toolkit reports the loss, before its own exit(), so the end is the same whatever was loaded.
void end_now_if_display_gone();

// The same end, only for a connection the X library shut itself while its socket stays open (an
// oversized request): the toolkit's reader never wakes for that one, so it never reports it. A
// server that went away is left to the toolkit's report. Called on every turn of its loop.
void end_now_if_display_shut();

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// The pointer and the left button, as one read gives them.
struct PointerState {
    Point at;
    bool left_down = false;
};

struct Position {
    int32_t x = 0;
    int32_t y = 0;
};

struct Size {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct MonitorInfo {
    std::string name;
    Rect bounds;  // physical pixels
    Rect work;    // bounds minus panels and docks
    double scale = 1.0;
};

// Held state of every virtual-key code (Windows numbering, 0..255).
using KeyStates = std::array<bool, 256>;

// What may have changed about a window since it was last asked: whether it is mapped or minimised
// (shown), and its outer rectangle (geometry).
struct WindowChanges {
    bool shown = true;
    bool geometry = true;
};

class Desktop {
public:
    virtual ~Desktop() = default;
    virtual bool left_button_down() = 0;
    virtual base::Result<Point> pointer_position() = 0;
    // Both of the above in one round trip; on failure the button counts as up.
    virtual base::Result<PointerState> pointer_state() = 0;
    // Layout-independent: keys are read by their physical position. A failed read gives all up.
    virtual void read_keys(KeyStates& down) = 0;
    // For a poller that asks every cycle: reads that follow the input instead of asking the
    // display each time. The pointer is read afresh when pointer input came since the last call;
    // otherwise a read sent ahead at the end of an earlier call answers, so a pointer moved
    // without input (a warp) shows a few calls late, and closely followed while it keeps moving.
    // The keys are read only when key input came (and on the first call); otherwise `down` is
    // left as the last read gave it. Without a way to follow the input both read afresh each time.
    virtual base::Result<PointerState> followed_pointer_state() = 0;
    virtual void followed_read_keys(KeyStates& down) = 0;
    // The poller's sleep between cycles: the whole period. Input arriving meanwhile wakes it once
    // at most and is noted for the next followed reads; after a sleep in which nothing came, the
    // followed reads until the next sleep make no system call at all.
    virtual void sleep_between_reads(std::chrono::milliseconds period) = 0;
    // Follows the window's mapping, its window-manager state and its geometry from the first call
    // on; that call, and any when the window cannot be followed, reports everything changed.
    virtual WindowChanges window_changes(uint64_t native_id) = 0;
    // Outer means including any frame the window manager put around the window.
    virtual base::Result<Position> window_outer_position(uint64_t native_id) = 0;
    virtual base::Result<Size> window_outer_size(uint64_t native_id) = 0;
    // on: the window lets every pointer event through to what lies below it; it stays mapped.
    virtual base::Result<void> set_click_through(uint64_t native_id, bool on) = 0;
    // Iconified by the window manager (without one a window is never minimised).
    virtual base::Result<bool> window_minimized(uint64_t native_id) = 0;
    virtual base::Result<std::vector<MonitorInfo>> monitors() = 0;
    // Keeps the window off the taskbar and the pager, before or after it is mapped, with or
    // without a window manager.
    virtual base::Result<void> set_skip_taskbar(uint64_t native_id) = 0;
    // The display went away (the server ended, a logout). The process is then ending from the
    // toolkit's thread: a caller stops using this desktop and never closes it.
    virtual bool display_lost() = 0;
};

// Opens a connection for the calling thread (display_name empty: the default display). Never
// null: without a connection every operation fails and no key or button reads as held.
std::unique_ptr<Desktop> open_desktop(const std::string& display_name = {});

// The monitors in physical pixels, through a short-lived connection (for the shell's monitor
// queries; not meant for per-frame use).
base::Result<std::vector<MonitorInfo>> list_monitors();

// The monitor a window belongs to: the one sharing the largest area with it, else the one
// nearest to its centre; nothing only when the list is empty.
std::optional<MonitorInfo> monitor_for(const Rect& window, const std::vector<MonitorInfo>& monitors);

}  // namespace platform
