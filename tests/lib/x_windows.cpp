/*
 * Answers questions about an X display over a connection opened for each call and closed on
 * return. The listing reads the root window's direct children, the focus lookup climbs from the
 * focused window to the child of the root above it, and the close request posts a client message
 * to the window. A display that can't be opened gives an empty list, 0 or false.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumova::test {

namespace {
struct Display_ {
    ::Display* d;
    explicit Display_(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};
}  // namespace

std::vector<XWindow> viewable_windows(const std::string& display) {
    std::vector<XWindow> out;
    Display_ x(display);
    if (!x.d) return out;
    ::Window root = DefaultRootWindow(x.d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x.d, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x.d, children[i], &a) || a.map_state != IsViewable) continue;
        XWindow w;
        w.id = children[i];
        w.width = a.width;
        w.height = a.height;
        char* name = nullptr;
        if (XFetchName(x.d, children[i], &name) && name) {
            w.name = name;
            XFree(name);
        }
        out.push_back(w);
    }
    if (children) XFree(children);
    return out;
}

unsigned long focused_toplevel(const std::string& display) {
    Display_ x(display);
    if (!x.d) return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.d, &focus, &revert);
    if (focus == PointerRoot || focus == 0) return 0;
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(x.d, focus, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        // A toplevel is the child of the root. The root itself has parent 0, so focus on the root
        // returns the root's own id.
        if (parent == root || parent == 0) return focus;
        focus = parent;
    }
}

bool request_close(const std::string& display, unsigned long window) {
    Display_ x(display);
    if (!x.d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // True means that the event was accepted for sending, not that the window has closed.
    const bool sent = XSendEvent(x.d, window, False, NoEventMask, &e) != 0;
    XFlush(x.d);
    return sent;
}

}  // namespace lumova::test
