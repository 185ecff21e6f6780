#pragma once
// Where the bar's window goes: its size for a card, the monitor the user works on, the height of
// a dock that hides itself at the bottom, and the card as the window's only input area.
//
// Units: the shell's monitors are GDK logical rectangles with an integer scale. The rules below
// work in physical pixels (logical times the monitor's scale); a physical position is divided by
// the window's own scale before it is handed to the shell.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "os/screen_probe.hpp"
#include "shell/app.hpp"

namespace lumova::os {

inline constexpr double bar_window_width = 632;
inline constexpr double bar_least_height = 560;
inline constexpr double bar_band_width = 600;
inline constexpr double bar_margin = 16;
// The scale factors a probe rectangle is matched with; the tolerance is twice the factor.
inline constexpr double probe_scale_factors[] = {1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 3};
// `gsettings` gets this long, then counts as printing nothing.
inline constexpr auto dock_settings_limit = std::chrono::seconds(2);

// A monitor in physical pixels.
struct PhysicalMonitor {
    shell::MonitorRect geometry;
    shell::MonitorRect work_area;
    double scale = 1;
};
PhysicalMonitor physical_monitor(const shell::MonitorInfo& m);

// The dock height read from `gsettings list-recursively` of the dock extension's schema.
double dock_height_from_settings(std::string_view output);
// Runs `gsettings` (a clean environment, at most dock_settings_limit); 0 when it cannot run.
double read_dock_height();

// The monitor of the list whose position (then size) matches the probe's rectangle at one of the
// scale factors; none when no position matches.
std::optional<std::size_t> match_probe_monitor(const ScreenRect& probe,
                                               const std::vector<PhysicalMonitor>& monitors);

// The card height the window is sized for: the card's, and at least bar_least_height as far as
// the monitor's work area holds a window that tall above the dock (none: the whole least height).
// A card taller than that room keeps its own height.
double bar_reserved_height(double card_height, const std::optional<PhysicalMonitor>& monitor,
                           double dock);
// The window's physical position on a work area: centred, its bottom (dock + 16) x s above the
// work area's bottom, never above its top.
shell::Point bar_physical_position(const PhysicalMonitor& monitor, double reserved_height,
                                   double dock);
// The card's input rectangle inside a window sized for `reserved_height`.
shell::MonitorRect bar_input_rect(double card_width, double card_height, double reserved_height);
// The window's logical size for a reserved card height.
shell::Size bar_window_size(double reserved_height);

// Sizes the bar's window for a card (logical pixels) and puts it above the dock on the user's
// monitor; a card that does not grow (and `always` clear) only moves the input region. Without a
// compositing manager the window is the card alone, opaque, where the card would be. Off the GUI
// thread a show reads the dock's settings again unless `read_dock` is clear: then a height read
// before serves (a kept show, replayed when its page reports, read it when it was kept). Any other
// placement uses the latest show's read, waiting for it while it runs. `drawn_height`, when not 0,
// is the card's own height where `card_height` holds room above it that only a see-through window
// may show (a toast's): the window that is the card alone takes it.
void place_popup_for_dock(shell::App& app, double card_width, double card_height, bool always,
                          bool read_dock = true, double drawn_height = 0);
// The same placement (`always`) on the blocking pool, for a show on the GUI thread whose window
// waits for its page anyway: the dock's settings are read by a child process. Placements asked
// for later off the GUI thread run after it.
void place_popup_off_gui(shell::App& app, double card_width, double card_height,
                         double drawn_height = 0);
// Reads the dock's settings on the blocking pool and keeps them, so that a first show on the GUI
// thread (a summon after a start that showed nothing) does not wait for `gsettings`.
void read_dock_ahead();

// Whether the latest placement found no compositing manager: the window is then the card alone.
bool bar_opaque();

// The bar placed again for the newest card, for a screen whose compositing manager started or
// stopped (nothing before a first placement), on a thread of the blocking pool.
void replace_popup_for_screen(shell::App& app);

// A double to a 32-bit integer: truncated toward zero, limited to the range, NaN as 0.
std::int32_t clamp_to_int32(double v);

namespace testing {
// `reserved_bar_height` back to 0 and the kept dock height forgotten.
void reset_placement();
double reserved_bar_height();
// Replaces dock_settings_limit, so that a test may hold `gsettings` as long as it needs.
void set_dock_settings_limit(std::chrono::milliseconds limit);
}  // namespace testing

}  // namespace lumova::os
