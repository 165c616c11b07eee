#pragma once
// The X error and lost-connection handling that every X11 connection of the process shares: which
// errors are ours, what a lost display does, and the end of the process when the toolkit's own
// connection is gone. Only for the X11 files: Xlib's macros stay out of everything else.
#include <X11/Xlib.h>

#include <string>

namespace platform {

// The X error code the calling thread's last request on one of our connections met (0: none). Our
// connections are each used by one thread, so a caller sets it to 0, makes its requests and reads it.
extern thread_local int t_error_code;

// Puts our handlers in front of any installed since, keeping those for other connections' errors.
void install_error_handler();

// Our own connection's errors go to t_error_code; the process never ends on them. Forgotten before
// the connection is closed: its address may belong to another connection next.
void own_connection(Display* dpy);
void forget_connection(Display* dpy);

// The exit handler of our connections: notes the loss in the std::atomic<bool> it is given.
void on_connection_lost(Display*, void* lost);

std::string x_error_text(Display* dpy, int code);

}  // namespace platform
