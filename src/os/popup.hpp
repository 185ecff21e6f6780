#pragma once
// The bar window (label `popup`) and the main window, as the rest of the core drives them. Every
// function may be called from any thread; the window work goes to the GUI thread in call order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/bar_events.hpp"
#include "shell/app.hpp"

namespace lumova::os {

// What the bar is opened for, one byte; 255 stands for no mode.
enum class PopupMode : std::uint8_t {
    Summon = 0,
    Dictation = 1,
    Toast = 2,
    Guide = 3,
    Welcome = 4,
    FollowUpToast = 5,
};
inline constexpr std::uint8_t no_popup_mode = 255;

// The card of a mode: its size in logical pixels, whether the bar takes the keyboard focus and
// whether it is raised after showing. Dictation takes the last height the page reported (80
// before any). `drawn_height` is the card's own height where it differs: a toast's mode height
// holds room above the card for its burst, which only a see-through window shows.
struct PopupCard {
    double width = 0, height = 0;
    bool focusable = true;
    bool raised = false;
    double drawn_height = 0;
};
PopupCard popup_mode_card(PopupMode mode, std::optional<double> last_bar_height);

// Shows the bar in a mode, sized and placed; before the page is ready only places it and keeps
// the mode (the last one wins), shown when the page says it is ready or 3 s later.
void show_popup(shell::App& app, PopupMode mode);
// The event a view of the page is drawn from.
struct BarEvent {
    std::string name;
    shell::Json payload;
};
// Shows the bar in a mode for a view that the page draws from an event, so that no picture of the
// card shown before comes up first: the page gets `view` (none: the caller sent it already) and an
// ask to say when it has drawn it, and only then is the window sized, shown and raised, or
// drawn_show_limit later when the page does not answer. A later show or hide forgets the ask.
// Before the page is ready: as `show_popup`, the event held for the page.
void show_popup_drawn(shell::App& app, PopupMode mode, std::optional<BarEvent> view = std::nullopt);
inline constexpr auto drawn_show_limit = std::chrono::seconds(3);
// The page has drawn the view of its ask `ask`: the show waiting for it goes on; any other
// answer does nothing.
void popup_view_drawn(shell::App& app, std::uint64_t ask);
// Hides the bar's window, and forgets a show still waiting for the page.
void hide_bar(shell::App& app);
// Shows the kept mode once: the first call acts, later calls do nothing.
void show_pending_popup(shell::App& app);
// The page says it listens and can paint: the events held for it go out in order, then the kept
// mode is shown. Later reports do nothing.
void popup_page_listening(shell::App& app);
// The bar in guide mode on a step ("select" or "empty"), and `lumova-guide` to the page.
void show_guide_step(shell::App& app, std::string_view step);
// Above other windows with the keyboard focus, now and once more 80 ms later.
void raise_popup(shell::App& app);
void raise_popup_if_visible(shell::App& app);
// Hides the bar only while it shows a toast, the guide or a follow-up toast.
void hide_popup_toast(shell::App& app);

// Hides the bar, or shows the guide's selection step while the user is not onboarded.
void dismiss_popup(shell::App& app);
// Shows, unminimizes and focuses the main window (nothing without one).
void show_main_window(shell::App& app);

// State the page reads back through commands.
std::optional<std::string> current_guide_step();
bool welcome_shown();
bool toast_shown();
void clear_toast_shown();
// The card width of the mode shown last.
double shown_card_width();
std::optional<double> last_bar_height();
void set_last_bar_height(double height);
// True while the guided first insertion runs.
std::atomic<bool>& guided_insertion();
// The time stamp of the latest shortcut activation, for presenting the bar.
void set_last_activation_time(std::uint32_t time);
std::optional<std::uint32_t> last_activation_time();
// The mode kept while the page is not ready (255: none), and whether it was shown.
std::uint8_t pending_popup_mode();
bool popup_page_ready();

namespace testing {
// The page not ready again, nothing kept, every flag at its start value.
void reset_popup_state();
// The ask a show waits on the page's answer to, if any.
std::optional<std::uint64_t> awaited_draw_ask();
}  // namespace testing

}  // namespace lumova::os
