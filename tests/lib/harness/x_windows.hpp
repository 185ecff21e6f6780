#pragma once
// A look at an X server from outside the program: its mapped top-level windows, the focus, and
// the window manager's close request. Kept apart because Xlib's macros clash with C++ headers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display, without its header

namespace lumova::test {

struct XWindow {
    unsigned long id = 0;
    std::string name;
    int width = 0, height = 0;
};

// Viewable top-level windows of the display; under a window manager, the framed client windows.
std::vector<XWindow> viewable_windows(const std::string& display);

// A window's card as the screen shows it: the first rectangle of its input region, in root
// coordinates, and the share of its pixels that are not black (the root, or a window nothing
// was painted in).
struct CardPixels {
    int x = 0, y = 0, width = 0, height = 0;
    double lit = 0;
    bool opaque_window = false;  // the window has no alpha channel (24-bit visual)
};
std::optional<CardPixels> card_pixels(const std::string& display, unsigned long window);
// Looks at one window, as the screen shows it, through a connection of its own kept open between
// looks, so that a caller polling a paint of a few tens of milliseconds gets steps of about one.
class DrawnShare {
public:
    DrawnShare(const std::string& display, unsigned long window);
    ~DrawnShare();
    DrawnShare(const DrawnShare&) = delete;
    DrawnShare& operator=(const DrawnShare&) = delete;
    // The share of the window's pixels that differ from the colour at the middle of its bottom
    // row (0 for a view that painted only its background), read on every `step`-th row and the
    // last; nothing while the window is not viewable.
    std::optional<double> operator()(int step = 8) const;

private:
    ::_XDisplay* display_;
    unsigned long window_;
};
// Pixels of a window, as the screen shows it, that lie outside its card (the first rectangle of
// its input region) widened by `band` pixels on every side, and differ from `rgb` by more than
// `tolerance` in a channel: what a see-through window shows of itself where its page draws
// nothing. `first_*` is the first such pixel, in the window's own coordinates.
struct StrayPixels {
    long count = 0, seen = 0;
    int first_x = -1, first_y = -1;
    unsigned long first_rgb = 0;
    int card_y = 0, card_height = 0;  // the card, in the window's coordinates
    double card_drawn = 0;            // the share of the card's pixels that are not `rgb`
};
std::optional<StrayPixels> stray_pixels(const std::string& display, unsigned long window,
                                        unsigned long rgb, int band, int tolerance = 8);
// The root window painted one colour, as a desktop sets its wallpaper: its background and the
// picture a compositing manager draws under the windows (_XROOTPMAP_ID). Held while it lives.
class RootColour {
public:
    RootColour(const std::string& display, unsigned long rgb);
    ~RootColour();
    RootColour(const RootColour&) = delete;
    RootColour& operator=(const RootColour&) = delete;
    bool ok() const { return pixmap_ != 0; }

private:
    ::_XDisplay* display_;
    unsigned long pixmap_ = 0;
};
// Part of the screen as it shows, read again and again through a connection of its own, so that a
// caller sampling every few tens of milliseconds gets one picture per look.
struct ScreenPicture {
    int x = 0, y = 0, width = 0, height = 0;  // on the root
    std::vector<std::uint32_t> rgb;           // row by row, 0xRRGGBB
    std::uint32_t at(int root_x, int root_y) const {
        return rgb[static_cast<std::size_t>(root_y - y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(root_x - x)];
    }
    bool holds(int root_x, int root_y) const {
        return root_x >= x && root_x < x + width && root_y >= y && root_y < y + height;
    }
    // As a binary PPM, for a person to look at a failure.
    bool write_ppm(const std::string& path) const;
};
// A window's place and size on the root while it is viewable.
struct WindowBox {
    int x = 0, y = 0, width = 0, height = 0;
};
class ScreenGrab {
public:
    explicit ScreenGrab(const std::string& display);
    ~ScreenGrab();
    ScreenGrab(const ScreenGrab&) = delete;
    ScreenGrab& operator=(const ScreenGrab&) = delete;
    // The rectangle as the screen shows it (clipped to the screen).
    std::optional<ScreenPicture> operator()(int x, int y, int width, int height) const;
    // Where the window is, when it is viewable.
    std::optional<WindowBox> window_box(unsigned long window) const;
    // The first rectangle of the window's input region, on the root.
    std::optional<WindowBox> input_box(unsigned long window) const;

private:
    ::_XDisplay* display_;
};
// Whether a compositing manager holds the screen's selection.
bool compositor_running(const std::string& display);
// Whether a window manager announced itself on the root window.
bool window_manager_running(const std::string& display);
// The top-level window that holds the keyboard focus (0 when none).
unsigned long focused_toplevel(const std::string& display);
// Whether the keyboard focus lies in the window or one of its children.
bool has_focus(const std::string& display, unsigned long window);
// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
bool request_close(const std::string& display, unsigned long window);

}  // namespace lumova::test
