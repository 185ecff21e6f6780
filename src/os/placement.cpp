#include "os/placement.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include "os/bar_events.hpp"
#include "os/launch.hpp"
#include "shell/gui_thread.hpp"
#include "util/page_names.hpp"
#include "util/process.hpp"
#include "util/runtime.hpp"

namespace lumova::os {

namespace {

constexpr std::string_view dock_schema = "org.gnome.shell.extensions.dash-to-dock";

// The height the window is sized for. Held only to compare and set, never across a wait for the
// GUI thread or for `gsettings`.
std::mutex reserved_mutex;
double reserved_height = 0;
// The card of the newest placement request (same lock). A show waits unlocked for the dock and
// the monitors while the page may already report a grown card: whichever finishes last sets the
// input area, so it is always the newest card's, never the one that was current when it began.
struct CardSize {
    double width = 0, height = 0;
    double drawn = 0;  // the card's own height, where a mode's height holds room above it
    double alone() const { return drawn > 0 ? drawn : height; }
};
CardSize newest_card;
// Whether the latest placement found no compositing manager: the window is then the card alone,
// opaque, so no clear pixel shows black around it.
std::atomic<bool> opaque_bar{false};
std::atomic<std::int64_t> dock_read_limit_ms{
    std::chrono::duration_cast<std::chrono::milliseconds>(dock_settings_limit).count()};
// The latest read of the dock's settings, running or done: a show starts one, and every other
// placement shares it (a page's card report that comes while the show's read runs waits for that
// read instead of starting `gsettings` again).
std::mutex dock_mutex;
std::shared_future<double> dock_read;
std::optional<double> kept_dock;  // the latest read that finished, for the GUI thread
std::uint64_t dock_resets = 0;    // under dock_mutex: a read begun before a reset keeps nothing

std::string_view trim(std::string_view s) {
    auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The value of the first line naming `key`, if any.
std::optional<std::string_view> setting_value(std::string_view output, std::string_view key) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (!line.starts_with(dock_schema) || line.size() <= dock_schema.size() ||
            line[dock_schema.size()] != ' ')
            continue;
        line.remove_prefix(dock_schema.size() + 1);
        const auto space = line.find(' ');
        if (space == std::string_view::npos) continue;
        if (line.substr(0, space) != key) continue;
        return trim(line.substr(space + 1));
    }
    return std::nullopt;
}

bool near(double actual, double expected, double s) { return std::abs(actual - expected) <= 2 * s; }

bool matches_at_some_scale(double a, double b, double pa, double pb) {
    return std::ranges::any_of(probe_scale_factors,
                               [&](double s) { return near(a, pa * s, s) && near(b, pb * s, s); });
}

// The monitor the probe's rectangle matches, else the one holding the pointer, else the primary
// one, all from one snapshot of the screen.
std::optional<PhysicalMonitor> choose_monitor(const shell::App::ScreenSnapshot& screen) {
    if (auto probe = screen_probe_rect()) {
        std::vector<PhysicalMonitor> list;
        for (const auto& m : screen.monitors) list.push_back(physical_monitor(m));
        if (auto i = match_probe_monitor(*probe, list)) return list[*i];
    }
    if (const auto& p = screen.pointer) {
        for (const auto& m : screen.monitors) {
            const auto& g = m.geometry;
            if (p->x >= g.x && p->x < g.x + g.width && p->y >= g.y && p->y < g.y + g.height)
                return physical_monitor(m);
        }
    }
    for (const auto& m : screen.monitors)
        if (m.primary) return physical_monitor(m);
    return std::nullopt;
}

// The read a placement uses: a show (`fresh`) begins one; any other placement shares the latest
// and begins one only when none ever began.
std::shared_future<double> dock_reading(bool fresh) {
    std::lock_guard lock(dock_mutex);
    if (!fresh && dock_read.valid()) return dock_read;
    const std::uint64_t resets = dock_resets;
    auto task = std::make_shared<std::packaged_task<double()>>([resets] {
        const double dock = read_dock_height();
        std::lock_guard lock(dock_mutex);
        if (resets == dock_resets) kept_dock = dock;
        return dock;
    });
    dock_read = task->get_future().share();
    util::spawn_blocking_detached([task] { (*task)(); });
    return dock_read;
}

std::optional<double> last_dock() {
    std::lock_guard lock(dock_mutex);
    return kept_dock;
}

}  // namespace

std::int32_t clamp_to_int32(double v) {
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    if (v <= std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (v >= std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

PhysicalMonitor physical_monitor(const shell::MonitorInfo& m) {
    const int s = std::max(1, m.scale_factor);
    auto scaled = [s](const shell::MonitorRect& r) {
        return shell::MonitorRect{r.x * s, r.y * s, r.width * s, r.height * s};
    };
    return {scaled(m.geometry), scaled(m.work_area), static_cast<double>(s)};
}

double dock_height_from_settings(std::string_view output) {
    if (setting_value(output, "dock-position") != std::optional<std::string_view>("'BOTTOM'"))
        return 0;
    if (setting_value(output, "dock-fixed") != std::optional<std::string_view>("false")) return 0;
    const auto size = setting_value(output, "dash-max-icon-size");
    if (!size || size->empty()) return 70;
    double n = 0;
    const auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), n);
    if (ec != std::errc{} || end != size->data() + size->size() || !std::isfinite(n)) return 70;
    return n + 22;
}

double read_dock_height() {
    util::Command cmd = clean_child_env("gsettings");
    cmd.argv.insert(cmd.argv.end(), {"list-recursively", std::string(dock_schema)});
    cmd.stdout_mode = util::Stdio::Pipe;
    cmd.stderr_mode = util::Stdio::Null;
    auto out =
        util::run_process(std::move(cmd), {}, std::chrono::milliseconds(dock_read_limit_ms.load()));
    if (!out || out->timed_out) return 0;
    return dock_height_from_settings(out->out);
}

std::optional<std::size_t> match_probe_monitor(const ScreenRect& probe,
                                               const std::vector<PhysicalMonitor>& monitors) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& g = monitors[i].geometry;
        if (!matches_at_some_scale(g.x, g.y, probe.x, probe.y)) continue;
        if (!first) first = i;
        if (matches_at_some_scale(g.width, g.height, probe.width, probe.height)) return i;
    }
    return first;
}

shell::Size bar_window_size(double reserved) {
    return {clamp_to_int32(bar_window_width), clamp_to_int32(reserved + 2 * bar_margin)};
}

double bar_reserved_height(double card_height, const std::optional<PhysicalMonitor>& monitor,
                           double dock) {
    double least = bar_least_height;
    if (monitor) {
        // Room for the window above the dock's lift: a window taller than the work area is held
        // at its top, and the card, drawn at the window's bottom, would end below the screen.
        const double room = std::floor(monitor->work_area.height / std::max(1.0, monitor->scale)) -
                            3 * bar_margin - dock;
        least = std::clamp(room, 0.0, bar_least_height);
    }
    return std::max(card_height, least);
}

shell::Point bar_physical_position(const PhysicalMonitor& m, double reserved, double dock) {
    const auto& a = m.work_area;
    const double s = m.scale;
    const std::int32_t x = clamp_to_int32(a.x + std::trunc((a.width - bar_window_width * s) / 2));
    const double below =
        std::trunc(a.height - (reserved + 2 * bar_margin) * s - (dock + bar_margin) * s);
    const std::int32_t y = clamp_to_int32(std::max<double>(a.y, a.y + below));
    return {x, y};
}

shell::MonitorRect bar_input_rect(double w, double h, double reserved) {
    return {clamp_to_int32(bar_margin + (bar_band_width - w) / 2),
            clamp_to_int32(reserved + bar_margin - h), clamp_to_int32(std::ceil(w)),
            clamp_to_int32(std::ceil(h))};
}

namespace {

// Where the latest forced placement found the bar's monitor: a report of the card alone moves the
// opaque window from it without asking the GUI thread again.
struct Anchor {
    PhysicalMonitor monitor;
    double dock = 0;
    int window_scale = 1;
};
std::optional<Anchor> anchor;  // under reserved_mutex

// The window's logical top left corner for a reserved height.
shell::Point window_origin(const Anchor& a, double reserved) {
    const auto p = bar_physical_position(a.monitor, reserved, a.dock);
    return {static_cast<int>(std::floor(static_cast<double>(p.x) / a.window_scale)),
            static_cast<int>(std::floor(static_cast<double>(p.y) / a.window_scale))};
}

// Under reserved_mutex: the window is the newest card, at the card's place in the window a
// compositor would show, so the card's bottom stays where it is whatever its height.
void place_card_alone(const shell::Window& window) {
    const double height = newest_card.alone();
    if (height > reserved_height) reserved_height = height;
    const auto card = bar_input_rect(newest_card.width, height, reserved_height);
    window.set_size({card.width, card.height});
    if (anchor) {
        const auto o = window_origin(*anchor, reserved_height);
        window.set_position({o.x + card.x, o.y + card.y});
    }
    window.set_input_region({0, 0, card.width, card.height});
}

// The placement handed to the blocking pool by a show on the GUI thread; placements made after
// it on other threads wait for it, so the newer one is the last to size the window.
std::mutex handed_mutex;
std::shared_future<void> handed_placement;

// `read_dock` clear: the dock height the latest show read serves, when there is one; a `dock`
// given serves as it is.
void place(shell::App& app, CardSize asked, bool always, bool read_dock,
           std::optional<double> dock = std::nullopt) {
    const double card_width = asked.width, card_height = asked.height;
    auto window = app.window(util::names::popup_window);
    {
        // A card that does not grow only gives up input area; the opaque window follows the card
        // from the kept anchor.
        std::lock_guard lock(reserved_mutex);
        newest_card = asked;
        if (!always && opaque_bar.load()) {
            place_card_alone(window);
            return;
        }
        if (!always && !(card_height > reserved_height)) {
            window.set_input_region(bar_input_rect(card_width, card_height, reserved_height));
            return;
        }
    }
    // Every wait (the dock's settings, the GUI thread's answer) happens unlocked, and the two
    // side by side: each waits on another process, and neither needs the other.
    std::shared_future<double> reading;
    if (!dock) reading = dock_reading(read_dock);
    const auto screen = app.screen_snapshot(util::names::popup_window);
    if (!dock) dock = reading.get();
    const auto monitor = choose_monitor(screen);
    const int window_scale =
        std::max(1, screen.window_scale.value_or(monitor ? static_cast<int>(monitor->scale) : 1));
    // A GUI thread that did not answer leaves the window as it was.
    const bool opaque = screen.composited ? !*screen.composited : opaque_bar.load();
    bool tell = false;
    {
        std::lock_guard lock(reserved_mutex);
        if (monitor) anchor = Anchor{*monitor, *dock, window_scale};
        // Another placement may have grown the window meanwhile.
        const bool grows = always || card_height > reserved_height;
        if (grows) {
            // Never below the newest card: a show that began before the page reported a grown
            // card must not cut that card off.
            reserved_height =
                bar_reserved_height(std::max(card_height, newest_card.height), monitor, *dock);
        }
        // Told at every show too, so that a page loaded again since knows it before it is seen.
        tell = opaque != opaque_bar.exchange(opaque) || always;
        if (tell) window.set_opaque(opaque);
        if (opaque) {
            place_card_alone(window);
        } else {
            if (grows) {
                window.set_size(bar_window_size(reserved_height));
                if (monitor) window.set_position(window_origin(*anchor, reserved_height));
            }
            window.set_input_region(
                bar_input_rect(newest_card.width, newest_card.height, reserved_height));
        }
    }
    // Outside the placement's lock: the bar's events have a lock of their own.
    if (tell) emit_to_bar(app, util::names::lumova_opaque, opaque);
}

}  // namespace

void place_popup_for_dock(shell::App& app, double card_width, double card_height, bool always,
                          bool read_dock, double drawn_height) {
    const CardSize card{card_width, card_height, drawn_height};
    if (shell::is_gui_thread()) {
        // The GUI thread never waits for the dock's settings: the window goes where the height
        // last read (0 before any) puts it, and a show, or a placement before any read, reads it
        // again off the GUI thread, moving the window only when it came out different.
        const double was = last_dock().value_or(0);
        place(app, card, always, false, was);
        // A resize keeps the height its show read, once that read is done.
        auto reading = dock_reading(always);
        if (!always && reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            reading.get() == was)
            return;
        util::spawn_blocking_detached([app, card, was, reading]() mutable {
            const double dock = reading.get();
            if (dock != was) place(app, card, true, true, dock);
        });
        return;
    }
    std::shared_future<void> earlier;
    {
        std::lock_guard lock(handed_mutex);
        earlier = handed_placement;
    }
    if (earlier.valid()) earlier.wait();
    place(app, card, always, always && read_dock);
}

void read_dock_ahead() { (void)dock_reading(true); }

bool bar_opaque() { return opaque_bar.load(); }

void place_popup_off_gui(shell::App& app, double card_width, double card_height,
                         double drawn_height) {
    std::lock_guard lock(handed_mutex);
    handed_placement = util::spawn_blocking([app, card = CardSize{card_width, card_height,
                                                                  drawn_height}]() mutable {
                           place(app, card, true, true);
                       }).share();
}

void replace_popup_for_screen(shell::App& app) {
    // Off the caller's thread: the GUI thread calls it, and the placement waits on it.
    util::spawn_blocking_detached([app]() mutable {
        CardSize card;
        {
            std::lock_guard lock(reserved_mutex);
            card = newest_card;
        }
        if (card.height > 0) place(app, card, true, false);
    });
}

void testing::reset_placement() {
    {
        std::lock_guard lock(reserved_mutex);
        reserved_height = 0;
        newest_card = {};
        anchor.reset();
    }
    opaque_bar = false;
    std::lock_guard lock(dock_mutex);
    kept_dock.reset();
    dock_read = {};
    ++dock_resets;
}

void testing::set_dock_settings_limit(std::chrono::milliseconds limit) {
    dock_read_limit_ms = limit.count();
}

double testing::reserved_bar_height() {
    std::lock_guard lock(reserved_mutex);
    return reserved_height;
}

}  // namespace lumova::os
