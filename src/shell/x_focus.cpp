// The desktop's keyboard focus as the X server sees it, apart from GTK's own view of its windows.
#include <gdk/gdk.h>

#include <cstdint>
#include <mutex>
#include <optional>

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace lumova::shell {

// Whether the shell's display is X11 (asked on the GUI thread).
bool x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

// The window that holds the input focus; none when the focus is on no window (the server's
// fallbacks). A connection of its own, so that any thread can ask without waiting on the GUI.
std::optional<std::uint64_t> x_input_focus() {
    static std::mutex mutex;
    static Display* own = nullptr;
    static bool opened = false;
    std::lock_guard lock(mutex);
    if (!opened) {
        opened = true;
        own = XOpenDisplay(nullptr);
    }
    if (!own) return std::nullopt;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(own, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    return static_cast<std::uint64_t>(focus);
}

}  // namespace lumova::shell
