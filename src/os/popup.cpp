#include "os/popup.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "connectivity/connectivity.hpp"
#include "os/hooks.hpp"
#include "settings/settings.hpp"
#include "shell/app_impl.hpp"
#include "shell/gui_thread.hpp"
#include "util/runtime.hpp"

// From GDK's X11 backend; its header's X11 macros would clash with ours.
extern "C" guint32 gdk_x11_get_server_time(GdkWindow* window);

namespace lumova::os {

namespace {

using namespace std::chrono_literals;

constexpr auto pending_show_fallback = 3s;
constexpr auto re_raise_delay = 80ms;
constexpr double bar_window_width = 632;
constexpr double bar_min_height = 560;
constexpr double bar_margin = 16;

std::atomic<bool> page_ready{false};
std::atomic<std::uint64_t> ready_generation{0};  // stale fallback timers of a reset do nothing
std::mutex pending_mutex;
std::uint8_t pending_mode = no_popup_mode;
std::atomic<bool> toast_flag{false};
std::atomic<bool> welcome_flag{false};
std::atomic<bool> guided_flag{false};
std::mutex guide_mutex;
std::optional<std::string> guide_step;
std::mutex height_mutex;
std::optional<double> bar_height;
std::mutex activation_mutex;
std::optional<std::uint32_t> activation_time;
std::mutex applied_mutex;
double applied_height = 0;

// The native window and web view of a label, GUI thread only.
shell::ViewState* find_view(const shell::App& app, std::string_view label) {
    return app.impl() ? app.impl()->find(label) : nullptr;
}

std::optional<shell::MonitorRect> pointer_work_area(const shell::App& app) {
    auto monitors = app.monitors();
    if (monitors.empty()) return std::nullopt;
    if (auto p = app.cursor_position()) {
        for (const auto& m : monitors) {
            const auto& g = m.geometry;
            if (p->x >= g.x && p->x < g.x + g.width && p->y >= g.y && p->y < g.y + g.height)
                return m.work_area;
        }
    }
    for (const auto& m : monitors)
        if (m.primary) return m.work_area;
    return monitors.front().work_area;
}

void raise_once(const shell::App& app) {
    auto window = app.window("popup");
    window.set_always_on_top(true);
    const auto time = last_activation_time();
    shell::post_to_gui([app, time] {
        shell::ViewState* vs = find_view(app, "popup");
        if (vs == nullptr || vs->window == nullptr) return;
        GtkWindow* w = GTK_WINDOW(vs->window);
        gtk_window_set_keep_above(w, TRUE);
        // On X11 the server's own time is always accepted; elsewhere only the time of the user's
        // shortcut press lets the bar take the focus.
        GdkDisplay* display = gtk_widget_get_display(vs->window);
        if (std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display") {
            GdkWindow* gw = gtk_widget_get_window(vs->window);
            gtk_window_present_with_time(w, gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME);
            return;
        }
        gtk_window_present_with_time(w, time ? *time : GDK_CURRENT_TIME);
    });
    window.focus();
    shell::post_to_gui([app] {
        shell::ViewState* vs = find_view(app, "popup");
        if (vs != nullptr && vs->view != nullptr) gtk_widget_grab_focus(GTK_WIDGET(vs->view));
    });
}

}  // namespace

PopupCard popup_mode_card(PopupMode mode, std::optional<double> last_height) {
    switch (mode) {
        case PopupMode::Summon:
            return {600, 82, true, true};
        case PopupMode::Dictation:
            return {600, last_height.value_or(80), true, false};
        case PopupMode::Toast:
            return {440, 204, false, false};
        case PopupMode::Guide:
            return {600, 170, false, false};
        case PopupMode::Welcome:
            return {600, 170, true, true};
        case PopupMode::FollowUpToast:
            return {440, 204, true, true};
    }
    return {600, 82, true, false};
}

PopupPlacement popup_placement(double card_width, double card_height,
                               std::optional<shell::MonitorRect> work_area) {
    const double applied = std::max(card_height, bar_min_height);
    PopupPlacement p;
    p.window = {static_cast<int>(bar_window_width), static_cast<int>(applied + 2 * bar_margin)};
    if (work_area) {
        p.position = shell::Point{work_area->x + (work_area->width - p.window.width) / 2,
                                  work_area->y + work_area->height - p.window.height};
    }
    p.card = {static_cast<std::int32_t>((600 - card_width) / 2 + bar_margin),
              static_cast<std::int32_t>(applied + bar_margin - card_height),
              static_cast<std::int32_t>(card_width), static_cast<std::int32_t>(card_height)};
    return p;
}

void place_popup_for_dock(shell::App& app, double card_width, double card_height, bool always) {
    bool resize = false;
    double applied = 0;
    {
        std::lock_guard lock(applied_mutex);
        if (always || card_height > applied_height) {
            applied_height = std::max(card_height, bar_min_height);
            resize = true;
        }
        applied = applied_height;
    }
    auto placement = popup_placement(card_width, applied, std::nullopt);
    placement.card.y = static_cast<std::int32_t>(applied + bar_margin - card_height);
    placement.card.height = static_cast<std::int32_t>(card_height);
    placement.card.x = static_cast<std::int32_t>((600 - card_width) / 2 + bar_margin);
    auto window = app.window("popup");
    if (resize) {
        window.set_size(placement.window);
        if (auto area = pointer_work_area(app)) {
            window.set_position(*popup_placement(card_width, applied, area).position);
        }
    }
    shell::post_to_gui([app, card = placement.card] {
        shell::ViewState* vs = find_view(app, "popup");
        if (vs == nullptr || vs->window == nullptr) return;
        cairo_rectangle_int_t rect{card.x, card.y, card.width, card.height};
        cairo_region_t* region = cairo_region_create_rectangle(&rect);
        gtk_widget_input_shape_combine_region(vs->window, region);
        cairo_region_destroy(region);
    });
}

void show_popup(shell::App& app, PopupMode mode) {
    auto window = app.window("popup");
    if (!window.exists().value_or(false)) return;
    toast_flag =
        mode == PopupMode::Toast || mode == PopupMode::Guide || mode == PopupMode::FollowUpToast;
    if (mode != PopupMode::Guide) {
        std::lock_guard lock(guide_mutex);
        guide_step.reset();
    }
    welcome_flag = mode == PopupMode::Welcome;
    const auto card = popup_mode_card(mode, last_bar_height());
    window.set_focusable(card.focusable);
    app.emit_to("popup", "lumova-glass", false);
    place_popup_for_dock(app, card.width, card.height, true);
    if (page_ready.load()) {
        window.show();
        if (card.raised) raise_popup(app);
        return;
    }
    {
        std::lock_guard lock(pending_mutex);
        pending_mode = static_cast<std::uint8_t>(mode);
    }
    util::run_after(pending_show_fallback, [app, generation = ready_generation.load()]() mutable {
        if (generation == ready_generation.load()) show_pending_popup(app);
    });
}

void show_pending_popup(shell::App& app) {
    if (page_ready.exchange(true)) return;
    std::lock_guard lock(pending_mutex);
    const std::uint8_t mode = pending_mode;
    pending_mode = no_popup_mode;
    if (mode != no_popup_mode) show_popup(app, static_cast<PopupMode>(mode));
}

void show_guide_step(shell::App& app, std::string_view step) {
    show_popup(app, PopupMode::Guide);
    {
        std::lock_guard lock(guide_mutex);
        guide_step = std::string(step);
    }
    app.emit_to("popup", "lumova-guide", std::string(step));
}

void raise_popup(shell::App& app) {
    raise_once(app);
    // Presenting would map the bar again: a bar hidden in the meantime stays hidden.
    util::run_after(re_raise_delay, [app] {
        if (app.window("popup").is_visible().value_or(false)) raise_once(app);
    });
}

void raise_popup_if_visible(shell::App& app) {
    if (app.window("popup").is_visible().value_or(false)) raise_popup(app);
}

void hide_popup_toast(shell::App& app) {
    if (toast_flag.exchange(false)) app.window("popup").hide();
}

void dismiss_popup(shell::App& app) {
    const bool onboarded = settings::load_settings().onboarded;
    if (!onboarded && !guided_flag.load()) {
        show_guide_step(app, "select");
        return;
    }
    app.window("popup").hide();
}

void show_main_window(shell::App& app) {
    auto window = app.window("main");
    if (!window.exists().value_or(false)) return;
    if (window.is_visible() == std::optional<bool>(false)) {
        const auto hooks = maintenance_hooks();
        std::string page = call_or(hooks.last_main_page, std::string("accueil"));
        call_if(hooks.track_page_view, app, page);
    }
    app.emit_to("main", "settings-changed", nullptr);
    connectivity::throttle_connectivity_check();
    window.show();
    window.unminimize();
    window.focus();
}

std::optional<std::string> current_guide_step() {
    std::lock_guard lock(guide_mutex);
    return guide_step;
}
bool welcome_shown() { return welcome_flag.load(); }
bool toast_shown() { return toast_flag.load(); }
void clear_toast_shown() { toast_flag = false; }
std::optional<double> last_bar_height() {
    std::lock_guard lock(height_mutex);
    return bar_height;
}
void set_last_bar_height(double height) {
    std::lock_guard lock(height_mutex);
    bar_height = height;
}
std::atomic<bool>& guided_insertion() { return guided_flag; }
void set_last_activation_time(std::uint32_t time) {
    std::lock_guard lock(activation_mutex);
    activation_time = time;
}
std::optional<std::uint32_t> last_activation_time() {
    std::lock_guard lock(activation_mutex);
    return activation_time;
}
std::uint8_t pending_popup_mode() {
    std::lock_guard lock(pending_mutex);
    return pending_mode;
}
bool popup_page_ready() { return page_ready.load(); }

void testing::reset_popup_state() {
    ++ready_generation;
    page_ready = false;
    {
        std::lock_guard lock(pending_mutex);
        pending_mode = no_popup_mode;
    }
    toast_flag = false;
    welcome_flag = false;
    guided_flag = false;
    {
        std::lock_guard lock(guide_mutex);
        guide_step.reset();
    }
    {
        std::lock_guard lock(height_mutex);
        bar_height.reset();
    }
    {
        std::lock_guard lock(applied_mutex);
        applied_height = 0;
    }
}

}  // namespace lumova::os
