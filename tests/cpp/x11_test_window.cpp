/*
 * Helpers for the X11 platform tests. Xvfb::start spawns a private X server with -displayfd and
 * reads its display number from a pipe, and the destructor terminates and reaps that server. Free
 * functions open raw Xlib connections and probe them: a round trip, a wait for the server to hang
 * up, an oversized request that makes XCB close the connection, and a process-wide I/O error
 * handler that exits with a chosen code. TestWindow holds its own connection in Impl, and its
 * queries answer empty or false when that connection could not be opened.
 */
#include "x11_test_window.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>

extern char** environ;

namespace mewlark::test {

std::unique_ptr<Xvfb> Xvfb::start(const std::string& screen) {
    if (!have_program("Xvfb")) return nullptr;
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipe's write end becomes fd 3 in the child, matching "-displayfd 3"; stdout and stderr
    // go to /dev/null so the server stays quiet.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string geometry = screen;
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp",
                          "-screen", "0", geometry.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its copy of the write end so that a server that exits without writing
    // gives EOF on read rather than a read that waits forever.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return nullptr;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The display number arrives one byte at a time until a newline, and each byte may take up to
    // 10 s; a silent or dead server ends the loop instead of hanging.
    while (number.empty() || number.back() != '\n') {
        if (poll(&p, 1, 10000) <= 0) break;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    // Without a full line the server is killed and reaped, so no zombie or stray server is left
    // behind.
    if (number.empty() || number.back() != '\n') {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return nullptr;
    }
    // The newline is dropped, so "99\n" becomes the display ":99".
    number.pop_back();
    return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() {
    // SIGTERM is followed by a blocking waitpid, so the destructor returns only once the server
    // process is gone.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

// This only signals the server; reaping is left to the parent's destructor.
void Xvfb::end_without_waiting() const { kill(pid_, SIGTERM); }

int Xvfb::run(const std::string& command) const {
    // DISPLAY is set for this one command only. The value returned is std::system's raw wait
    // status, not decoded with WEXITSTATUS.
    std::string line = "DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

bool have_program(const std::string& name) {
    // "command -v" exits with 0 only when the shell can find the name.
    std::string line = "command -v " + name + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

namespace {
// This is shared with the handler because an Xlib I/O error handler receives only the Display.
int g_io_exit_code = 0;
int exit_on_io_error(Display*) { std::exit(g_io_exit_code); }
}  // namespace

void install_exiting_io_error_handler(int code) {
    g_io_exit_code = code;
    XSetIOErrorHandler(exit_on_io_error);
}

void* open_raw_display(const std::string& display) { return XOpenDisplay(display.c_str()); }

bool round_trip(void* display) {
    auto* dpy = static_cast<Display*>(display);
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    // XGetGeometry needs a reply from the server, so it costs a full round trip; a nonzero status
    // means the reply came back.
    return XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &w, &h, &border, &depth) != 0;
}

void wait_for_hangup(void* display) {
    // poll reports POLLHUP and POLLERR even when they are not requested. The loop retries after
    // interrupted polls and after wakeups that carry no hangup.
    pollfd p{ConnectionNumber(static_cast<Display*>(display)), POLLRDHUP, 0};
    while (poll(&p, 1, -1) < 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    }
}

bool send_oversized_request(void* display) {
    xcb_connection_t* c = XGetXCBConnection(static_cast<Display*>(display));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The maximum request length counts 4-byte units, so multiplying by 4 gives bytes. The extra
    // 4096 bytes make the data alone exceed the limit; for example, 65535 units become 262140 +
    // 4096 bytes.
    std::vector<uint8_t> data(size_t(xcb_get_maximum_request_length(c)) * 4 + 4096);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_STRING, XCB_ATOM_STRING, 8,
                        uint32_t(data.size()), data.data());
    xcb_flush(c);
    // XCB refuses to send the request and marks the connection with this specific error code.
    return xcb_connection_has_error(c) == XCB_CONN_CLOSED_REQ_LEN_EXCEED;
}

struct TestWindow::Impl {
    Display* dpy = nullptr;
    Window win = 0;
};

TestWindow::TestWindow(const std::string& display, int x, int y, unsigned w, unsigned h)
    : impl_(std::make_unique<Impl>()) {
    // When the open fails, dpy stays null and win stays 0, and every method below checks dpy
    // first.
    impl_->dpy = XOpenDisplay(display.c_str());
    if (!impl_->dpy) return;
    XSetWindowAttributes a{};
    // Override-redirect keeps a window manager from moving or decorating the window, so it sits
    // exactly at x, y with size w by h.
    a.override_redirect = True;
    a.event_mask = ButtonPressMask;
    a.background_pixel = 0;
    impl_->win = XCreateWindow(impl_->dpy, DefaultRootWindow(impl_->dpy), x, y, w, h, 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
    XMapRaised(impl_->dpy, impl_->win);
    // XSync makes sure the server has processed the create and map requests before the constructor
    // returns.
    XSync(impl_->dpy, False);
}

TestWindow::~TestWindow() {
    if (!impl_->dpy) return;
    XDestroyWindow(impl_->dpy, impl_->win);
    XCloseDisplay(impl_->dpy);
}

// This is 0 when the display could not be opened.
uint64_t TestWindow::id() const { return impl_->win; }

bool TestWindow::viewable() const {
    if (!impl_->dpy) return false;
    XWindowAttributes wa{};
    // IsViewable requires the window and all of its ancestors to be mapped.
    return XGetWindowAttributes(impl_->dpy, impl_->win, &wa) && wa.map_state == IsViewable;
}

std::vector<platform::Rect> TestWindow::input_rectangles() const {
    std::vector<platform::Rect> out;
    if (!impl_->dpy) return out;
    int count = 0, ordering = 0;
    // Xlib allocates the returned array, which must be released with XFree. The loop guard also
    // covers a null result.
    XRectangle* r = XShapeGetRectangles(impl_->dpy, impl_->win, ShapeInput, &count, &ordering);
    for (int i = 0; r && i < count; ++i)
        out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    if (r) XFree(r);
    return out;
}

bool TestWindow::pressed() {
    if (!impl_->dpy) return false;
    bool got = false;
    XEvent ev;
    // The sync pulls presses the server has already sent into the queue. The loop then drains
    // every matching event, so a later call sees only newer presses.
    XSync(impl_->dpy, False);
    while (XCheckWindowEvent(impl_->dpy, impl_->win, ButtonPressMask, &ev)) got = true;
    return got;
}

}  // namespace mewlark::test
