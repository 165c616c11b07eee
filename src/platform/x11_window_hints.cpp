#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

#include "platform/window_hints.h"

namespace mewlark::platform {

void set_skip_taskbar(uint64_t native_id) {
    Display* d = XOpenDisplay(nullptr);
    if (!d || native_id == 0) {
        if (d) XCloseDisplay(d);
        return;
    }
    const ::Window w = static_cast<::Window>(native_id);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom wanted[] = {XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
                           XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False)};

    // The property itself: what a window manager reads at map time, and all there is without one.
    std::vector<Atom> atoms;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            auto* list = reinterpret_cast<Atom*>(data);
            atoms.assign(list, list + count);
        }
        XFree(data);
    }
    for (Atom a : wanted) {
        bool have = false;
        for (Atom b : atoms) have = have || a == b;
        if (!have) atoms.push_back(a);
    }
    XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));

    // A running window manager owns the property of a mapped window: ask it as well.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // add
    e.xclient.data.l[1] = static_cast<long>(wanted[0]);
    e.xclient.data.l[2] = static_cast<long>(wanted[1]);
    e.xclient.data.l[3] = 1;  // from an application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

}  // namespace mewlark::platform
