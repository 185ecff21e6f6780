#include "os/popup.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "connectivity/connectivity.hpp"
#include "os/bar_hooks.hpp"
#include "os/placement.hpp"
#include "settings/settings.hpp"
#include "shell/gui_thread.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"

namespace lumova::os {

namespace {

using namespace std::chrono_literals;

constexpr auto pending_show_fallback = 3s;
constexpr auto re_raise_delay = 80ms;

std::atomic<bool> page_ready{false};
std::atomic<std::uint64_t> ready_generation{0};  // stale fallback timers of a reset do nothing
std::mutex pending_mutex;
std::uint8_t pending_mode = no_popup_mode;
std::uint64_t reports_when_kept = 0;  // the page's card reports counted when the mode was kept
std::atomic<std::uint64_t> card_reports{0};
std::atomic<bool> toast_flag{false};
std::atomic<std::uint8_t> shown_mode{static_cast<std::uint8_t>(PopupMode::Summon)};
std::atomic<bool> welcome_flag{false};
std::atomic<bool> guided_flag{false};
std::mutex guide_mutex;
std::optional<std::string> guide_step;
std::mutex height_mutex;
std::optional<double> bar_height;
std::mutex activation_mutex;
std::optional<std::uint32_t> activation_time;
// The show waiting for the page to draw its view: the ask sent with it, and its mode. Every show
// and hide forgets it, so a late answer never brings back a bar that has gone or changed since.
std::mutex drawn_mutex;
std::uint64_t draw_asks = 0;
std::optional<std::pair<std::uint64_t, PopupMode>> awaited_show;

// Whether a show was waiting.
bool forget_awaited_show() {
    std::lock_guard lock(drawn_mutex);
    const bool was = awaited_show.has_value();
    awaited_show.reset();
    return was;
}

void raise_once(const shell::App& app) {
    auto window = app.window(util::names::popup_window);
    window.present_raised(last_activation_time());
    window.focus();
    window.focus_view();
}

}  // namespace

PopupCard popup_mode_card(PopupMode mode, std::optional<double> last_height) {
    switch (mode) {
        case PopupMode::Summon:
            return {600, 82, true, true};
        case PopupMode::Dictation:
            return {600, last_height.value_or(80), true, false};
        case PopupMode::Toast:
            return {440, 204, false, false, 64};
        case PopupMode::Guide:
            return {600, 170, false, false};
        case PopupMode::Welcome:
            return {600, 170, true, true};
        case PopupMode::FollowUpToast:
            return {440, 204, true, true, 68};
    }
    return {600, 82, true, false};
}

namespace {

// The state the page and the commands read back follows the mode at once.
void take_mode(PopupMode mode) {
    toast_flag =
        mode == PopupMode::Toast || mode == PopupMode::Guide || mode == PopupMode::FollowUpToast;
    if (mode != PopupMode::Guide) {
        std::lock_guard lock(guide_mutex);
        guide_step.reset();
    }
    welcome_flag = mode == PopupMode::Welcome;
    shown_mode = static_cast<std::uint8_t>(mode);
}

// `replayed`: the show kept while the page was not ready, now that it reports.
void show_popup(shell::App& app, PopupMode mode, bool replayed) {
    auto window = app.window(util::names::popup_window);
    if (!window.exists().value_or(false)) return;
    if (forget_awaited_show()) window.make_seen();
    take_mode(mode);
    const auto card = popup_mode_card(mode, last_bar_height());
    window.set_focusable(card.focusable);
    emit_to_bar(app, util::names::lumova_glass, false);
    // Whether the page is ready and the keeping of the mode are one step against the page's
    // report: a report in between would find nothing to show, and the bar would stay hidden.
    bool ready = false;
    {
        std::lock_guard lock(pending_mutex);
        ready = page_ready.load();
        if (!ready) {
            pending_mode = static_cast<std::uint8_t>(mode);
            reports_when_kept = card_reports.load();
        }
    }
    // A kept show is placed again when the page reports: the start's first show does not wait on
    // the GUI thread for the dock's settings.
    if (ready || !shell::is_gui_thread())
        place_popup_for_dock(app, card.width, card.height, true, !replayed, card.drawn_height);
    else
        place_popup_off_gui(app, card.width, card.height, card.drawn_height);
    if (ready) {
        window.show();
        if (card.raised) raise_popup(app);
        return;
    }
    util::run_after(pending_show_fallback, [app, generation = ready_generation.load()]() mutable {
        if (generation == ready_generation.load()) show_pending_popup(app);
    });
}

}  // namespace

void show_popup(shell::App& app, PopupMode mode) { show_popup(app, mode, false); }

void show_popup_drawn(shell::App& app, PopupMode mode, std::optional<BarEvent> view) {
    auto window = app.window(util::names::popup_window);
    if (!window.exists().value_or(false)) return;
    if (!page_ready.load()) {
        // Held until the page listens, which comes before the kept mode is shown.
        if (view) emit_to_bar(app, std::move(view->name), std::move(view->payload));
        show_popup(app, mode, false);
        return;
    }
    take_mode(mode);
    window.set_focusable(popup_mode_card(mode, std::nullopt).focusable);
    emit_to_bar(app, util::names::lumova_glass, false);
    if (view) emit_to_bar(app, std::move(view->name), std::move(view->payload));
    std::uint64_t ask = 0;
    {
        std::lock_guard lock(drawn_mutex);
        ask = ++draw_asks;
        awaited_show = {ask, mode};
    }
    // After the view's event: the page answers once it has painted what came before, on a
    // window mapped unseen, since a view shown again first brings up the picture it held.
    emit_to_bar(app, util::names::lumova_draw, static_cast<double>(ask));
    const auto card = popup_mode_card(mode, last_bar_height());
    place_popup_for_dock(app, card.width, card.height, true, true, card.drawn_height);
    window.show_unseen();
    util::run_after(drawn_show_limit, [app, ask]() mutable { popup_view_drawn(app, ask); });
}

void popup_view_drawn(shell::App& app, std::uint64_t ask) {
    PopupMode mode{};
    {
        std::lock_guard lock(drawn_mutex);
        if (!awaited_show || awaited_show->first != ask) return;
        mode = awaited_show->second;
        awaited_show.reset();
    }
    app.window(util::names::popup_window).make_seen();
    if (popup_mode_card(mode, std::nullopt).raised) raise_popup(app);
}

void hide_bar(shell::App& app) {
    auto window = app.window(util::names::popup_window);
    window.hide();
    if (forget_awaited_show()) window.make_seen();
}

void show_pending_popup(shell::App& app) {
    std::uint8_t mode = no_popup_mode;
    std::uint64_t kept_reports = 0;
    {
        std::lock_guard lock(pending_mutex);
        if (page_ready.exchange(true)) return;
        mode = pending_mode;
        kept_reports = reports_when_kept;
        pending_mode = no_popup_mode;
    }
    if (mode == no_popup_mode) return;
    show_popup(app, static_cast<PopupMode>(mode), true);
    // The kept mode's card is older than a card the page reported since: the window and its
    // input region follow the page's.
    const auto height = last_bar_height();
    if (card_reports.load() != kept_reports && height && !toast_flag.load())
        place_popup_for_dock(app, popup_mode_card(PopupMode::Summon, height).width, *height, false);
}

void popup_page_listening(shell::App& app) {
    release_bar_events(app);
    show_pending_popup(app);
}

void show_guide_step(shell::App& app, std::string_view step) {
    // Read back by a page that mounts meanwhile: kept before the page hears of it.
    {
        std::lock_guard lock(guide_mutex);
        guide_step = std::string(step);
    }
    show_popup_drawn(app, PopupMode::Guide, BarEvent{util::names::lumova_guide, std::string(step)});
}

void raise_popup(shell::App& app) {
    raise_once(app);
    // Presenting would map the bar again: a bar hidden in the meantime (even between a look and
    // the present) stays hidden.
    util::run_after(re_raise_delay, [app] {
        app.window(util::names::popup_window).present_raised_if_shown(last_activation_time());
    });
}

void raise_popup_if_visible(shell::App& app) {
    if (app.window(util::names::popup_window).is_visible().value_or(false)) raise_popup(app);
}

void hide_popup_toast(shell::App& app) {
    if (toast_flag.exchange(false)) hide_bar(app);
}

void dismiss_popup(shell::App& app) {
    const bool onboarded = settings::load_settings().onboarded;
    if (!onboarded && !guided_flag.load()) {
        show_guide_step(app, "select");
        return;
    }
    hide_bar(app);
}

void show_main_window(shell::App& app) {
    auto window = app.window(util::names::main_window);
    if (!window.exists().value_or(false)) return;
    if (window.is_visible() == std::optional<bool>(false)) {
        const auto hooks = bar_hooks_of(app);
        const std::string page = hooks->last_main_page ? hooks->last_main_page() : "accueil";
        if (hooks->track_page_view) hooks->track_page_view(app, page);
    }
    app.emit_to(util::names::main_window, util::names::settings_changed, nullptr);
    if (auto conn = app.state<connectivity::Connectivity>()) conn->throttle_connectivity_check();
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
double shown_card_width() {
    return popup_mode_card(static_cast<PopupMode>(shown_mode.load()), std::nullopt).width;
}
std::optional<double> last_bar_height() {
    std::lock_guard lock(height_mutex);
    return bar_height;
}
void set_last_bar_height(double height) {
    {
        std::lock_guard lock(height_mutex);
        bar_height = height;
    }
    ++card_reports;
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

std::optional<std::uint64_t> testing::awaited_draw_ask() {
    std::lock_guard lock(drawn_mutex);
    if (!awaited_show) return std::nullopt;
    return awaited_show->first;
}

void testing::reset_popup_state() {
    ++ready_generation;
    page_ready = false;
    reset_bar_events();
    {
        std::lock_guard lock(pending_mutex);
        pending_mode = no_popup_mode;
    }
    forget_awaited_show();
    toast_flag = false;
    shown_mode = static_cast<std::uint8_t>(PopupMode::Summon);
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
    reset_placement();
}

}  // namespace lumova::os
