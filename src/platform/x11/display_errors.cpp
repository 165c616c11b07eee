// X errors and the lost display, for every X11 connection of the process.
#include "platform/x11/display_errors.h"

#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/desktop.h"

namespace platform {

thread_local int t_error_code = 0;

namespace {

// Xlib's default error handler ends the process; a window that vanished must only fail a read.
// The handlers are process-wide, so they record errors of our own connections per thread (each
// of them is used by one thread only) and pass any other connection's errors on.
// They run on whichever thread meets an error, also while exit() on another thread is already
// destroying this file's statics: their state is made once and never freed.
struct Handlers {
    std::mutex lock;
    std::unordered_set<Display*> ours;
    XErrorHandler previous = nullptr;
    XIOErrorHandler previous_io = nullptr;
    Display* toolkit = nullptr;  // the toolkit's own connection, once adopted
    std::thread::id toolkit_thread;
};

Handlers& handlers() {
    static Handlers* h = new Handlers;
    return *h;
}

int on_x_error(Display* dpy, XErrorEvent* ev) {
    Handlers& h = handlers();
    bool ours;
    XErrorHandler previous;
    {
        std::lock_guard<std::mutex> g(h.lock);
        ours = h.ours.count(dpy) != 0;
        previous = h.previous;
    }
    if (ours) {
        t_error_code = ev->error_code;
        return 0;
    }
    return previous ? previous(dpy, ev) : 0;
}

void end_at_exit_if_display_gone();

// Xlib has one I/O error handler for the whole process, and each connection's exit handler ends
// the process after it unless replaced. The toolkit's event loop ends the process once when its
// connection breaks; no other thread may call exit() as well. Our connections and the toolkit's
// only note the loss (their exit handlers return). Any other connection goes on to the handler
// before ours, which ends the process: on the toolkit's thread that is the one exit; another
// thread waits here for the toolkit's exit instead.
int on_x_io_error(Display* dpy) {
    Handlers& h = handlers();
    XIOErrorHandler previous;
    bool wait;
    {
        std::lock_guard<std::mutex> g(h.lock);
        if (dpy == h.toolkit || h.ours.count(dpy)) return 0;
        previous = h.previous_io;
        wait = h.toolkit && std::this_thread::get_id() != h.toolkit_thread;
    }
    while (wait) std::this_thread::sleep_for(std::chrono::hours(1));
    // The handler before ours ends the process with exit(); whatever registered its clean-up since
    // start-up (libraries loaded later, statics first used later) must not run on a lost display.
    std::atexit(end_at_exit_if_display_gone);
    return previous ? previous(dpy) : 0;
}

// The toolkit's event loop sees the same loss on its next turn and ends the process from there.
void on_toolkit_connection_lost(Display*, void*) {}

}  // namespace

// The toolkit may install its own handlers after ours; take the front place again, keeping
// them as the ones to pass other connections' errors to.
void install_error_handler() {
    Handlers& h = handlers();
    std::lock_guard<std::mutex> g(h.lock);
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) h.previous = previous;
    XIOErrorHandler previous_io = XSetIOErrorHandler(on_x_io_error);
    if (previous_io != on_x_io_error) h.previous_io = previous_io;
}

void own_connection(Display* dpy) {
    std::lock_guard<std::mutex> g(handlers().lock);
    handlers().ours.insert(dpy);
}

void forget_connection(Display* dpy) {
    std::lock_guard<std::mutex> g(handlers().lock);
    handlers().ours.erase(dpy);
}

void on_connection_lost(Display*, void* lost) { static_cast<std::atomic<bool>*>(lost)->store(true); }

std::string x_error_text(Display* dpy, int code) {
    char buf[256] = {};
    XGetErrorText(dpy, code, buf, sizeof buf);
    return std::string("X error: ") + buf;
}

void init_threads() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        install_error_handler();
    });
}

namespace {

// The toolkit's connection, once adopted.
Display* toolkit_display() {
    std::lock_guard<std::mutex> g(handlers().lock);
    return handlers().toolkit;
}

// Whether the toolkit's connection is broken: the X library shut it itself (an error on the
// connection, an oversized request) or, with socket_too, the server hung up and nobody has read
// that yet.
bool toolkit_connection_broken(bool socket_too) {
    Display* dpy = toolkit_display();
    if (!dpy) return false;
    if (xcb_connection_has_error(XGetXCBConnection(dpy))) return true;
    if (!socket_too) return false;
    pollfd p{ConnectionNumber(dpy), POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

[[noreturn]] void end_now() {
    std::fflush(nullptr);
    std::_Exit(1);
}

// exit() runs every library's destructors while the web engine's threads still use them, and on
// a lost display they crash in it. The end at the toolkit's report (end_now_if_display_gone) comes
// first; this is for an exit() that comes some other way while the display is gone. atexit
// handlers run last registered first, so it is registered again right before such an exit.
void end_at_exit_if_display_gone() {
    if (toolkit_connection_broken(true)) end_now();
}

}  // namespace

void end_now_if_display_gone() {
    if (toolkit_connection_broken(false)) end_now();
}

void end_now_if_display_shut() {
    Display* dpy = toolkit_display();
    if (!dpy) return;
    // A broken socket (XCB_CONN_ERROR) wakes the toolkit's reader, which reports it.
    const int error = xcb_connection_has_error(XGetXCBConnection(dpy));
    if (error != 0 && error != XCB_CONN_ERROR) end_now();
}

void adopt_toolkit_display(void* display) {
    if (!display) return;
    init_threads();
    auto* dpy = static_cast<Display*>(display);
    {
        std::lock_guard<std::mutex> g(handlers().lock);
        handlers().toolkit = dpy;
        handlers().toolkit_thread = std::this_thread::get_id();
    }
    XSetIOErrorExitHandler(dpy, on_toolkit_connection_lost, nullptr);
    install_error_handler();
    std::atexit(end_at_exit_if_display_gone);
}

}  // namespace platform
