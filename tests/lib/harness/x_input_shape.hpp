#pragma once
// What the X server holds for a window of this process: its input shape and whether a window
// manager runs. Kept apart because Xlib's macros clash with C++ headers.
#include <gdk/gdk.h>

#include <vector>

namespace lumova::test {

struct XRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The input shape of an X11 GDK window, rectangle by rectangle.
std::vector<XRect> x_input_shape(GdkWindow* window);
// Whether a window manager announced itself on the root window.
bool x_window_manager_running();

}  // namespace lumova::test
