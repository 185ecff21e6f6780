#pragma once
// Pasting a result into the focused application with the user's clipboard text kept, and
// replaying a key typed on a follow-up toast. Both block their thread (the blocking pool).
//
// Lock order: the insertion lock or the replay lock first, then the session slot (briefly), then
// the keyboard lock; nothing waits on the GUI thread while holding the keyboard lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace lumova::os {

struct BarHooks;

// The follow-up chip after a paste: its `lumova-follow` payload, already written. The outcome's
// records go through the hooks managed on `app`, or through the given ones.
void insertion_task(shell::App& app, std::string text, std::optional<std::string> html,
                    std::optional<shell::Json> follow);
void insertion_task(shell::App& app, const BarHooks& hooks, std::string text,
                    std::optional<std::string> html, std::optional<shell::Json> follow);

// The paste itself; true when Ctrl+V went out. `keep`: the result stays on the clipboard.
bool paste_via_portal(shell::App& app, const std::string& text,
                      const std::optional<std::string>& html, bool keep);

struct ReplayKey {
    enum class Kind { Text, Backspace, Tab, Enter };
    Kind kind = Kind::Text;
    std::string text;
};
// X11 keysyms of a key: code points below 0x100 as is, others + 0x1000000.
std::vector<std::int32_t> replay_keysyms(const ReplayKey& key);

// Keys typed on a dismissed follow-up, handed on in the order they came: the bar keeps the focus
// until the typing pauses, then is hidden, and the keys go to the application once it has the
// focus back. A queued key is typed exactly once, after every key queued before it; none (the
// toast timed out or Escape) hides the bar at once.
void queue_replay_key(shell::App& app, std::optional<ReplayKey> key);
// The same, waiting until that key was typed (or dropped).
void replay_keys_task(shell::App& app, std::optional<ReplayKey> key);

// The waits of a paste and of a replay (tests shorten none of the fixed ones; the guards'
// limits are here so a test can hold the GUI thread past them).
struct InsertionTiming {
    std::chrono::milliseconds before_paste{150};
    std::chrono::milliseconds before_restore{400};
    std::chrono::milliseconds before_replay{120};  // at most, when the focus cannot be seen
    std::chrono::milliseconds focus_step{2};       // looks for the application's focus
    std::chrono::milliseconds replay_pause{150};   // no key for this long: the focus goes back
    std::chrono::milliseconds replay_hold{1500};   // at most, while keys keep coming
    std::chrono::milliseconds gui_wait{1000};    // for the bar's hiding to be carried out
    std::chrono::milliseconds hidden_wait{350};  // more checks that the bar is gone
    std::chrono::milliseconds hidden_step{50};
};
InsertionTiming& insertion_timing();

}  // namespace lumova::os

namespace lumova::os {
// How the insertion sees the bar's window and the shell's clipboard; tests put recorders here.
struct InsertionSeams {
    // Runs after the bar's hiding was asked for: true once the GUI thread carried it out.
    std::function<bool(shell::App&, std::chrono::milliseconds limit)> gui_caught_up;
    // True when `popup` is hidden and without the focus; none when the shell did not answer.
    std::function<std::optional<bool>(shell::App&)> bar_gone;
    // True once the application that had the focus before the follow-up chip has it back.
    std::function<std::optional<bool>(shell::App&)> focus_back;
    std::function<void(shell::App&, const std::string&)> write_shell_clipboard;
};
void set_insertion_seams(InsertionSeams seams);
}  // namespace lumova::os
