/*
 * Asks the X server, over the connection GDK already has, for a window's input rectangles and for
 * the property a window manager sets on the root window. GDK must have opened an X11 display
 * beforehand.
 */
#include "x_input_shape.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace lumova::test {

namespace {
Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
}  // namespace

std::vector<XRect> x_input_shape(GdkWindow* window) {
    Display* d = display();
    const ::Window xid = gdk_x11_window_get_xid(window);
    // Sends the requests still queued on this connection and waits until the server has handled
    // them, so a shape set just before is the one read.
    XSync(d, False);
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(d, xid, ShapeInput, &count, &ordering);
    std::vector<XRect> out;
    for (int i = 0; i < count; ++i) out.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    if (r) XFree(r);
    return out;
}

bool x_window_manager_running() {
    Display* d = display();
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(d, DefaultRootWindow(d),
                                    XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                                    XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
                 n > 0;
    if (data) XFree(data);
    return found;
}

}  // namespace lumova::test
