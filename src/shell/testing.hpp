#pragma once
// Hooks for the shell's own tests: drive the GTK drag handlers and reach a window's web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app.hpp"

namespace lumova::shell::testing {

// GUI thread only. False when no window has that label.
bool drag_motion(const App& app, std::string_view label, int x, int y);
bool drag_leave(const App& app, std::string_view label);
bool drag_drop(const App& app, std::string_view label, int x, int y, GtkSelectionData* data);
WebKitWebView* web_view(const App& app, std::string_view label);
// Loads a document with the given base address without the origin policy's say.
bool load_html_unchecked(const App& app, std::string_view label, const char* html,
                         const char* base_uri);

}  // namespace lumova::shell::testing
