#pragma once
// Hooks for the shell's own tests: drive the GTK drag handlers, reach a window's web view and
// capture what it shows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace lumova::shell::testing {

// GUI thread only. False when no window has that label.
bool drag_motion(const App& app, std::string_view label, int x, int y);
bool drag_leave(const App& app, std::string_view label);
bool drag_drop(const App& app, std::string_view label, int x, int y, GtkSelectionData* data);
// The screen counts as composited or not from now on (none: the screen's own answer), and the
// shell's change handler runs as for a compositing manager starting or stopping.
void fake_composited(const App& app, std::optional<bool> composited);
WebKitWebView* web_view(const App& app, std::string_view label);
// Whether the window's page has a handler for the event: events nobody listens to are dropped.
bool listening(const App& app, std::string_view label, const std::string& event);
// Loads a document with the given base address without the origin policy's say.
bool load_html_unchecked(const App& app, std::string_view label, const char* html,
                         const char* base_uri);
// Writes what the window's web view shows (its visible area, the page's own transparency kept)
// as a PNG file. Runs the default main context until the picture comes, at most `limit`.
std::expected<void, std::string> snapshot_png(
    const App& app, std::string_view label, const std::filesystem::path& path,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace lumova::shell::testing
