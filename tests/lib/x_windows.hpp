#pragma once
// A look at an X server from outside the program: its mapped top-level windows, the focus, and
// the window manager's close request. Kept apart because Xlib's macros clash with C++ headers.
#include <string>
#include <vector>

namespace lumova::test {

struct XWindow {
    unsigned long id = 0;
    std::string name;
    int width = 0, height = 0;
};

// Viewable top-level windows of the display.
std::vector<XWindow> viewable_windows(const std::string& display);
// The top-level window that holds the keyboard focus (0 when none).
unsigned long focused_toplevel(const std::string& display);
// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
bool request_close(const std::string& display, unsigned long window);

}  // namespace lumova::test
