#pragma once
// The two global shortcuts through the GlobalShortcuts portal: `correct` (summons the bar) and
// `dictate` (starts and stops a dictation), their press and release rules, and the storage of
// the triggers the desktop reports.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace lumova::os::portal {

inline constexpr const char* global_shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";

using Clock = std::chrono::steady_clock;

// What the shortcuts reach outside this target: managed on the App by src/lib (a binding takes
// the App's), handed to ShortcutRules by tests with recorders. Unset members do nothing; without
// `emit` the events go through the App.
struct ShortcutHooks {
    std::function<void(shell::App&)> run_summon;  // called on a new thread of its own
    std::function<void(shell::App&)> raise_popup_if_visible;
    std::function<void(shell::App&, Clock::time_point now)> dictation_press;
    std::function<void(shell::App&, Clock::time_point now)> dictation_release;
    // Events: to one window, or to every window when the label is empty.
    std::function<void(shell::App&, const std::string& label, const std::string& event,
                       const shell::Json& payload)>
        emit;
};

// Delays and clock of the press rules (tests shorten them or drive them by hand).
struct ShortcutTiming {
    std::chrono::milliseconds hold{800};          // correct held: summon with the key down
    std::chrono::milliseconds release_wait{120};  // correct released: wait, then summon
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
    // default: util::run_after
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    std::function<void(shell::App&)> tap;  // default: tap_control_key on the blocking pool
};

// One reported shortcut: id, description, trigger description.
struct ReportedShortcut {
    std::string id;
    std::string description;
    std::string trigger_description;
};

// The press and release rules over the hooks (one signal at a time, in arrival order).
class ShortcutRules {
public:
    ShortcutRules(shell::App app, ShortcutHooks hooks, ShortcutTiming timing);
    void activated(const std::string& id, std::uint64_t timestamp);
    void deactivated(const std::string& id);

private:
    shell::App app_;
    ShortcutHooks hooks_;
    ShortcutTiming timing_;
    std::shared_ptr<std::atomic<bool>> correct_pending_;
};

// True: the latest summon started after the correction shortcut was released.
std::atomic<bool>& keys_released();
// The low 32 bits of the timestamp of the latest `Activated`.
std::optional<std::uint32_t> last_activation_time();

void emit_shortcut_key(shell::App& app, const ShortcutHooks& hooks, const std::string& shortcut,
                       bool pressed);

// Ctrl tapped once through the open keyboard-access session, if any; never opens one.
void tap_control_key(shell::App& app);

// Converts the reported triggers and stores those that changed; `settings-changed` after a save.
void apply_portal_triggers(shell::App& app, const std::vector<ReportedShortcut>& shortcuts);

// Opens the GlobalShortcuts session, binds both shortcuts and starts handling their signals.
std::expected<void, std::string> bind_portal_shortcuts(shell::App& app, const std::string& shortcut,
                                                       const std::string& dictation_shortcut);

// Stops acting on presses and closes the GlobalShortcuts session (an update relaunch: only the
// new process acts on a press).
void stop_global_shortcuts();

// Sets the timing used by the next binding (tests).
void set_shortcut_timing(ShortcutTiming timing);
// Forgets the binding, the started flag and the timing (tests start a new bus for each case).
void reset_shortcuts();

// The checks of an accelerator before binding: a French message, translated.
std::expected<void, std::string> validate_shortcut(const std::string& accelerator);

}  // namespace lumova::os::portal

namespace lumova::os {
// Reads the settings and calls start_global_shortcuts with both accelerators (the command
// `register_shortcuts` and the end of the welcome).
std::expected<void, std::string> register_shortcuts_from_settings(shell::App& app);
}  // namespace lumova::os
