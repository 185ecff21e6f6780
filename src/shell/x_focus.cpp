// The desktop's keyboard focus as the X server sees it, apart from GTK's own view of its windows.
#include <gdk/gdk.h>

#include <optional>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace lumova::shell {

// True when the input focus is on a window other than `own`, false while it is on `own` or on no
// window at all (the server's fallbacks); none when the display is not X11.
std::optional<bool> x_focus_elsewhere(GdkWindow* own) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    if (own && GDK_IS_X11_WINDOW(own) && gdk_x11_window_get_xid(own) == focus) return false;
    return true;
}

}  // namespace lumova::shell
