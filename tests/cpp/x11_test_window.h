#pragma once
// Plain X windows for the platform tests, kept apart so Xlib's macros stay out of test files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace mewlark::test {

// A private X server on a free display number, started with -displayfd and ended on destruction.
class Xvfb {
public:
    // Null when the server cannot be started (no Xvfb installed).
    static std::unique_ptr<Xvfb> start(const std::string& screen = "1920x1080x24");
    ~Xvfb();
    const std::string& display() const { return display_; }
    // Runs a shell command against this display; its exit status.
    int run(const std::string& command) const;
    // Asks the server to end and returns at once; the process that started it still reaps it. For
    // a forked child that takes the display away from its own connections.
    void end_without_waiting() const;

private:
    Xvfb(int pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    int pid_;
    std::string display_;
};

bool have_program(const std::string& name);

// Stands in for the toolkit's process-wide I/O error handler, which ends the process through
// exit(): this one with `code`. Installed after the platform layer's, as the toolkit's is.
void install_exiting_io_error_handler(int code);

// A plain Xlib connection (a Display*), as the toolkit holds its own; never closed.
void* open_raw_display(const std::string& display);
// A round trip on it; false once the connection is broken.
bool round_trip(void* display);
// Waits until the server has hung up on the connection (no time limit: the server is ending).
void wait_for_hangup(void* display);
// Sends a request longer than the server takes on the display's connection: the X library shuts
// the connection itself, while its socket stays open. True when it did.
bool send_oversized_request(void* display);

// Waits for a condition, polling; false when it did not hold within the time.
template <class F>
bool wait_for(F&& condition, int timeout_ms = 5000);

class TestWindow {
public:
    // A mapped, override-redirect window that listens for button presses.
    TestWindow(const std::string& display, int x, int y, unsigned w, unsigned h);
    ~TestWindow();
    uint64_t id() const;
    bool viewable() const;
    // The input region's rectangles as the server reports them.
    std::vector<platform::Rect> input_rectangles() const;
    // Drains pending events; true when one of them was a button press on this window.
    bool pressed();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mewlark::test

#include <chrono>
#include <thread>

template <class F>
bool mewlark::test::wait_for(F&& condition, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
