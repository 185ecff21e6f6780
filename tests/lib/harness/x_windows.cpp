/*
 * Looks at a display from outside the program, through Xlib connections of its own: which windows
 * show, what colours the screen holds, where input lands and who has the focus. The free functions
 * open a connection per call, while the classes keep one for their lifetime. Pixels are read from
 * the root window, so a capture holds whatever lies on top at that place, and window positions are
 * translated to root coordinates first. A display that cannot be opened gives an empty, zero or
 * false result.
 */
#include "x_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace lumova::test {

namespace {
// A window of the program may go between two requests: its errors are not the test's.
int ignore_x_error(::Display*, XErrorEvent*) { return 0; }

struct Display_ {
    ::Display* d;
    explicit Display_(const std::string& name) : d(XOpenDisplay(name.c_str())) {
        // Xlib's default handler ends the process on a protocol error. The handler belongs to the
        // whole process, not to this connection, and stays in place after the connection closes.
        XSetErrorHandler(ignore_x_error);
    }
    ~Display_() {
        if (d) XCloseDisplay(d);
    }
};
}  // namespace

namespace {
// Calls `fn(rgb)` for every pixel of the image, row by row. XGetPixel costs a call per pixel,
// which made one look at a large window take longer than the paint it waits for: 32-bit
// pixels in this machine's byte order are read straight from the image's rows.
template <class Fn>
void for_each_pixel(XImage* image, Fn fn) {
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    for (int py = 0; py < image->height; ++py) {
        // Rows are stepped by bytes_per_line because a row may be padded beyond its pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            image->data + static_cast<std::ptrdiff_t>(py) * image->bytes_per_line);
        // Both ways drop the top byte, so two pixels of one colour compare equal whatever their
        // spare or alpha bits hold.
        for (int px = 0; px < image->width; ++px)
            fn(direct ? row[px] & 0xffffffUL : XGetPixel(image, px, py) & 0xffffffUL);
    }
}

std::string window_name(::Display* d, ::Window w) {
    char* name = nullptr;
    std::string out;
    // This reads WM_NAME; a window that sets just _NET_WM_NAME counts as unnamed.
    if (XFetchName(d, w, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// The client inside a window manager's frame: the first descendant with a name.
::Window named_client(::Display* d, ::Window w, int depth = 0) {
    if (!window_name(d, w).empty()) return w;
    // The starting window has depth 0 and children are listed down to depth 3, so names are looked
    // for up to four levels below it.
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
    // The server lists children from the bottom of the stack to the top, and the result keeps that
    // order.
    if (!XQueryTree(x.d, root, &root, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x.d, children[i], &a) || a.map_state != IsViewable) continue;
        const ::Window client = named_client(x.d, children[i]);
        XWindowAttributes c;
        // The client is checked apart from its top-level, since a frame can show while the window
        // inside it is unmapped. A top-level without a named window in it is left out.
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
    // The first input rectangle stands for the card. A window with an empty input shape lets every
    // click through and has no card to measure.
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
    // Depth 32 leaves room for an alpha channel; another depth, such as 24, is reported as opaque.
    if (XGetWindowAttributes(x.d, window, &a)) out.opaque_window = a.depth != 32;
    if (out.width <= 0 || out.height <= 0) return out;
    XImage* image =
        XGetImage(x.d, DefaultRootWindow(x.d), rx, ry, out.width, out.height, AllPlanes, ZPixmap);
    // The server refuses a rectangle that reaches past the screen, and this one is not clipped, so
    // a card partly off the screen gives no result.
    if (!image) return std::nullopt;
    long lit = 0;
    for_each_pixel(image, [&](unsigned long p) {
        const int red = (p >> 16) & 0xff, green = (p >> 8) & 0xff, blue = p & 0xff;
        // The channels' sum is held against 72: (24, 24, 24) gives 72 and stays dark, (25, 24, 24)
        // gives 73 and counts as lit.
        if (red + green + blue > 3 * 24) ++lit;
    });
    XDestroyImage(image);
    out.lit = static_cast<double>(lit) / (static_cast<double>(out.width) * out.height);
    return out;
}

DrawnShare::DrawnShare(const std::string& display, unsigned long window)
    : display_(XOpenDisplay(display.c_str())), window_(window) {
    XSetErrorHandler(ignore_x_error);
}

DrawnShare::~DrawnShare() {
    if (display_) XCloseDisplay(display_);
}

// Gives the share of sampled pixels that differ from one reference colour, the middle pixel of the
// window's bottom row. A window painted in a single colour gives 0, whatever the colour is.
std::optional<double> DrawnShare::operator()(int step) const {
    if (!display_) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window_, &a) || a.map_state != IsViewable)
        return std::nullopt;
    if (a.width <= 0 || a.height <= 0) return std::nullopt;
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child);
    // Whole rows a few apart: a large window's whole picture took the server longer than the
    // paint being waited for, and a share far above the callers' thresholds shows in any sample.
    unsigned long flat = 0;
    long drawn = 0, seen = 0;
    // Rows go from the bottom up so the reference colour is known before anything is counted. For
    // a height of 100 and a step of 30, rows 99, 69, 39 and 9 are read. A zero or negative step
    // becomes 1, as the loop would not end otherwise.
    for (int row = a.height - 1; row >= 0; row -= std::max(1, step)) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), rx, ry + row, a.width, 1,
                                  AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        if (row == a.height - 1) flat = XGetPixel(image, a.width / 2, 0) & 0xffffff;
        for_each_pixel(image, [&](unsigned long p) { drawn += p != flat; });
        seen += a.width;
        XDestroyImage(image);
    }
    // The bottom row has been read by now and the width is positive, so the divisor is not zero.
    return static_cast<double>(drawn) / static_cast<double>(seen);
}

// Compares the visible part of the window with one colour. Inside the first input rectangle it
// measures the share that differs; farther out than `band` pixels it counts the differing pixels
// and keeps the first. The band between them enters neither figure, which leaves room for soft
// edges around the card.
std::optional<StrayPixels> stray_pixels(const std::string& display, unsigned long window,
                                        unsigned long rgb, int band, int tolerance) {
    Display_ x(display);
    if (!x.d) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(x.d, window, &a) || a.map_state != IsViewable) return std::nullopt;
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(x.d, window, ShapeInput, &count, &ordering);
    if (!r || count < 1) {
        if (r) XFree(r);
        return std::nullopt;
    }
    const XRectangle card = r[0];
    XFree(r);
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(x.d, window, DefaultRootWindow(x.d), 0, 0, &rx, &ry, &child);
    // Only what lies on the screen can be seen.
    const int screen_w = DisplayWidth(x.d, DefaultScreen(x.d));
    const int screen_h = DisplayHeight(x.d, DefaultScreen(x.d));
    // These bounds are in window coordinates. With rx = -20, a width of 300 and a screen 1920
    // wide, left is 20 and right is min(300, 1940) = 300.
    const int left = std::max(0, -rx), top = std::max(0, -ry);
    const int right = std::min(a.width, screen_w - rx), bottom = std::min(a.height, screen_h - ry);
    if (right <= left || bottom <= top) return std::nullopt;
    XImage* image = XGetImage(x.d, DefaultRootWindow(x.d), rx + left, ry + top, right - left,
                              bottom - top, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    StrayPixels out;
    out.card_y = card.y;
    out.card_height = card.height;
    const auto channel = [](unsigned long p, int shift) {
        return static_cast<int>((p >> shift) & 0xff);
    };
    // for_each_pixel passes no position, so these two follow its row-by-row order.
    int px = 0, py = 0;
    long in_card = 0, drawn = 0;
    for_each_pixel(image, [&](unsigned long p) {
        const int wx = left + px, wy = top + py;
        // Advanced ahead of the returns below; a pixel that left earlier would shift the position
        // of all later ones.
        if (++px == image->width) {
            px = 0;
            ++py;
        }
        bool same = true;
        // Each channel is judged alone. With a tolerance of 10, 0x2a2020 matches 0x202020 and
        // 0x2b2020 does not.
        for (int shift : {0, 8, 16})
            same = same && std::abs(channel(p, shift) - channel(rgb, shift)) <= tolerance;
        if (wx >= card.x && wx < card.x + card.width && wy >= card.y && wy < card.y + card.height) {
            ++in_card;
            drawn += !same;
        }
        // With a band of 0 or more, the card's own pixels fall inside this box too and leave here,
        // already counted above.
        if (wx >= card.x - band && wx < card.x + card.width + band && wy >= card.y - band &&
            wy < card.y + card.height + band)
            return;
        ++out.seen;
        if (same) return;
        // Reading order makes this the topmost differing pixel, and the leftmost of its row.
        if (out.count++ == 0) {
            out.first_x = wx;
            out.first_y = wy;
            out.first_rgb = p;
        }
    });
    XDestroyImage(image);
    // No card pixel is seen when the card lies wholly off the screen.
    out.card_drawn = in_card ? static_cast<double>(drawn) / static_cast<double>(in_card) : 0;
    return out;
}

// Fills a small pixmap with the colour, lets the server tile it over the root window, and
// publishes its id in _XROOTPMAP_ID, where compositors look for the wallpaper.
RootColour::RootColour(const std::string& display, unsigned long rgb)
    : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    XSetErrorHandler(ignore_x_error);
    const int screen = DefaultScreen(display_);
    const ::Window root = RootWindow(display_, screen);
    pixmap_ = XCreatePixmap(display_, root, 8, 8, DefaultDepth(display_, screen));
    GC gc = XCreateGC(display_, pixmap_, 0, nullptr);
    // The colour is used as the pixel value as it stands, which fits a TrueColor screen laid out
    // as 0xRRGGBB.
    XSetForeground(display_, gc, rgb);
    XFillRectangle(display_, pixmap_, gc, 0, 0, 8, 8);
    XFreeGC(display_, gc);
    XSetWindowBackgroundPixmap(display_, root, pixmap_);
    XClearWindow(display_, root);
    // Xlib takes format 32 data as an array of long, even where a long has 64 bits.
    const long id = static_cast<long>(pixmap_);
    XChangeProperty(display_, root, XInternAtom(display_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    // Waits for the server, so the requests above have been handled when the constructor returns.
    XSync(display_, False);
}

RootColour::~RootColour() {
    if (!display_) return;
    if (pixmap_) XFreePixmap(display_, pixmap_);
    XCloseDisplay(display_);
}

// Writes a binary PPM: a text header, then red, green and blue bytes for each pixel, with no
// padding between rows.
bool ScreenPicture::write_ppm(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (const std::uint32_t p : rgb) {
        const unsigned char px[3] = {static_cast<unsigned char>(p >> 16),
                                     static_cast<unsigned char>(p >> 8),
                                     static_cast<unsigned char>(p)};
        std::fwrite(px, 1, 3, f);
    }
    // Closing flushes what is still buffered, so a write that fails at that point gives false.
    return std::fclose(f) == 0;
}

ScreenGrab::ScreenGrab(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    XSetErrorHandler(ignore_x_error);
}

ScreenGrab::~ScreenGrab() {
    if (display_) XCloseDisplay(display_);
}

// Clips the request to the screen, and the picture carries the clipped corner and size: 100 by 50
// asked for at (-10, 0) comes back as 90 by 50 at (0, 0).
std::optional<ScreenPicture> ScreenGrab::operator()(int x, int y, int width, int height) const {
    if (!display_) return std::nullopt;
    const int screen_w = DisplayWidth(display_, DefaultScreen(display_));
    const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
    const int left = std::max(0, x), top = std::max(0, y);
    const int right = std::min(screen_w, x + width), bottom = std::min(screen_h, y + height);
    if (right <= left || bottom <= top) return std::nullopt;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), left, top, right - left,
                              bottom - top, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    ScreenPicture out{left, top, right - left, bottom - top, {}};
    out.rgb.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    for_each_pixel(image,
                   [&](unsigned long p) { out.rgb.push_back(static_cast<std::uint32_t>(p)); });
    XDestroyImage(image);
    return out;
}

// The box is in root coordinates and not clipped, so its corner can be negative. It leaves out a
// window manager's frame when given the client.
std::optional<WindowBox> ScreenGrab::window_box(unsigned long window) const {
    if (!display_) return std::nullopt;
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable)
        return std::nullopt;
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &rx, &ry, &child);
    return WindowBox{rx, ry, a.width, a.height};
}

// Gives the first input rectangle in root coordinates. Unlike window_box(), it does not ask
// whether the window is viewable.
std::optional<WindowBox> ScreenGrab::input_box(unsigned long window) const {
    if (!display_) return std::nullopt;
    int count = 0, ordering = 0;
    XRectangle* r = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    if (!r || count < 1) {
        if (r) XFree(r);
        return std::nullopt;
    }
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), r[0].x, r[0].y, &rx, &ry,
                          &child);
    WindowBox out{rx, ry, r[0].width, r[0].height};
    XFree(r);
    return out;
}

bool compositor_running(const std::string& display) {
    Display_ x(display);
    if (!x.d) return false;
    // A compositing manager owns the selection named after its screen, _NET_WM_CM_S0 for screen 0;
    // without an owner none is running.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x.d));
    return XGetSelectionOwner(x.d, XInternAtom(x.d, name.c_str(), False)) != 0;
}

bool window_manager_running(const std::string& display) {
    Display_ x(display);
    if (!x.d) return false;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Success is not enough: the request also succeeds when the property is absent, and then n is
    // 0.
    const bool found =
        XGetWindowProperty(x.d, DefaultRootWindow(x.d),
                           XInternAtom(x.d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        n > 0;
    if (data) XFree(data);
    return found;
}

// Climbs from the focused window to its ancestor directly under the root. Under a window manager
// that reparents, this is the frame and not the client that viewable_windows() lists.
unsigned long focused_toplevel(const std::string& display) {
    Display_ x(display);
    if (!x.d) return 0;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.d, &focus, &revert);
    // PointerRoot means the focus follows the pointer and 0 means there is none; neither is a
    // window to climb from.
    if (focus == PointerRoot || focus == 0) return 0;
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(x.d, focus, &root, &parent, &children, &n)) return 0;
        if (children) XFree(children);
        // A parent of 0 means the focus was on the root itself, which is then returned.
        if (parent == root || parent == 0) return focus;
        focus = parent;
    }
}

// True when the window or a descendant holds the focus, as a toolkit may focus an inner window.
// The climb compares at each level, so a client and its frame both match, and it gives up after 16
// levels.
bool has_focus(const std::string& display, unsigned long window) {
    Display_ x(display);
    if (!x.d) return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(x.d, &focus, &revert);
    for (int i = 0; i < 16 && focus != 0 && focus != PointerRoot; ++i) {
        if (focus == window) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(x.d, focus, &root, &parent, &children, &n)) return false;
        if (children) XFree(children);
        if (focus == root) return false;
        focus = parent;
    }
    return false;
}

// Sends the message a window manager sends for its close button, so the program can run its own
// closing path. True tells that the event was sent, not that the window closed.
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
