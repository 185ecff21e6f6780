#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace lumova::test {

namespace {
// A window of the program may go between two requests: its errors are not the test's.
int ignore_x_error(::Display*, XErrorEvent*) { return 0; }

struct Display_ {
    ::Display* d;
    explicit Display_(const std::string& name) : d(XOpenDisplay(name.c_str())) {
        XSetErrorHandler(ignore_x_error);
    }
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};
}  // namespace

namespace {
std::string window_name(::Display* d, ::Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// The client inside a window manager's frame: the first descendant with a name.
::Window named_client(::Display* d, ::Window w, int depth = 0) {
    if (!window_name(d, w).empty()) return w;
    if (depth > 3) return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    ::Window found = 0;
    for (unsigned int i = 0; i < n && !found; ++i) found = named_client(d, children[i], depth + 1);
    if (children) XFree(children);
    return found;
}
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
        const ::Window client = named_client(x.d, children[i]);
        XWindowAttributes c;
        if (!client || !XGetWindowAttributes(x.d, client, &c) || c.map_state != IsViewable)
            continue;
        out.push_back({client, window_name(x.d, client), c.width, c.height});
    }
    if (children) XFree(children);
    return out;
}

std::optional<CardPixels> card_pixels(const std::string& display, unsigned long window) {
    Display_ x(display);
    if (!x.d) return std::nullopt;
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(x.d, window, ShapeInput, &count, &ordering);
    if (!r || count < 1) {
        if (r) XFree(r);
        return std::nullopt;
    }
    CardPixels out;
    out.width = r[0].width;
    out.height = r[0].height;
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), r[0].x, r[0].y, &rx, &ry, &child);
    XFree(r);
    out.x = rx;
    out.y = ry;
    XWindowAttributes a;
    if (XGetWindowAttributes(x.d, window, &a)) out.opaque_window = a.depth != 32;
    if (out.width <= 0 || out.height <= 0) return out;
    XImage* image = XGetImage(x.d, DefaultRootWindow(x.d), rx, ry, out.width, out.height,
                              AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    long lit = 0;
    for (int py = 0; py < out.height; ++py) {
        for (int px = 0; px < out.width; ++px) {
            const unsigned long p = XGetPixel(image, px, py);
            const int red = (p >> 16) & 0xff, green = (p >> 8) & 0xff, blue = p & 0xff;
            if (red + green + blue > 3 * 24) ++lit;
        }
    }
    XDestroyImage(image);
    out.lit = static_cast<double>(lit) / (static_cast<double>(out.width) * out.height);
    return out;
}

std::optional<double> drawn_share(const std::string& display, unsigned long window) {
    Display_ x(display);
    if (!x.d) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.d, window, &a) || a.map_state != IsViewable) return std::nullopt;
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), 0, 0, &rx, &ry, &child);
    XImage* image =
        XGetImage(x.d, DefaultRootWindow(x.d), rx, ry, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // A view that painted nothing yet is one flat colour (its background): count the others.
    const unsigned long flat = XGetPixel(image, a.width / 2, a.height - 1) & 0xffffff;
    long drawn = 0;
    for (int py = 0; py < a.height; ++py)
        for (int px = 0; px < a.width; ++px)
            if ((XGetPixel(image, px, py) & 0xffffff) != flat) ++drawn;
    XDestroyImage(image);
    return static_cast<double>(drawn) / (static_cast<double>(a.width) * a.height);
}

bool window_manager_running(const std::string& display) {
    Display_ x(display);
    if (!x.d) return false;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(x.d, DefaultRootWindow(x.d),
                           XInternAtom(x.d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        n > 0;
    if (data) XFree(data);
    return found;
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
    const bool sent = XSendEvent(x.d, window, False, NoEventMask, &e) != 0;
    XFlush(x.d);
    return sent;
}

}  // namespace lumova::test
