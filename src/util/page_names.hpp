#pragma once
// The names the core and the pages share besides the commands: the labels of the windows the
// shell creates and every event the core sends to a page. Here, below every module that emits,
// so that one spelling serves them all; the pages' own list is web/src/kit/events.ts, which a
// test holds against `page_events`.
#include <array>
#include <string_view>

namespace lumova::util::names {

// Window labels.
inline constexpr const char* main_window = "main";
inline constexpr const char* popup_window = "popup";
// A hidden reading window is this followed by its number; it has no bridge.
inline constexpr const char* reading_window_prefix = "lecture-site-";

// Events of the core.
inline constexpr const char* settings_changed = "settings-changed";
inline constexpr const char* lumova_account = "lumova-account";
inline constexpr const char* lumova_language = "lumova-language";
inline constexpr const char* lumova_navigate = "lumova-navigate";
inline constexpr const char* engine_status = "engine-status";
inline constexpr const char* machine_measure = "machine-measure";
inline constexpr const char* lumova_local_ready = "lumova-local-ready";
inline constexpr const char* stats_changed = "stats-changed";
inline constexpr const char* context_changed = "context-changed";
inline constexpr const char* lumova_dictation = "lumova-dictation";
inline constexpr const char* mic_test = "mic-test";
inline constexpr const char* lumova_shortcut_key = "lumova-shortcut-key";
inline constexpr const char* lumova_summon = "lumova-summon";
inline constexpr const char* lumova_welcome = "lumova-welcome";
inline constexpr const char* lumova_guide = "lumova-guide";
inline constexpr const char* lumova_glass = "lumova-glass";
inline constexpr const char* lumova_opaque = "lumova-opaque";
inline constexpr const char* lumova_toast = "lumova-toast";
inline constexpr const char* lumova_follow = "lumova-follow";
inline constexpr const char* lumova_follow_accept = "lumova-follow-accept";
inline constexpr const char* lumova_copied = "lumova-copied";
inline constexpr const char* lumova_bravo = "lumova-bravo";
inline constexpr const char* lumova_update = "lumova-update";
inline constexpr const char* lumova_draw = "lumova-draw";

// Events of the shell about its own windows.
inline constexpr const char* shell_focus = "shell-focus";
inline constexpr const char* shell_drag_enter = "shell-drag-enter";
inline constexpr const char* shell_drag_over = "shell-drag-over";
inline constexpr const char* shell_drag_drop = "shell-drag-drop";
inline constexpr const char* shell_drag_leave = "shell-drag-leave";

// Every event a page can receive.
inline constexpr std::array<std::string_view, 29> page_events{
    settings_changed, lumova_account,      lumova_language, lumova_navigate,  engine_status,
    machine_measure,  lumova_local_ready,  stats_changed,   context_changed,  lumova_dictation,
    mic_test,         lumova_shortcut_key, lumova_summon,   lumova_welcome,   lumova_guide,
    lumova_glass,     lumova_opaque,       lumova_toast,    lumova_follow,    lumova_follow_accept,
    lumova_copied,    lumova_bravo,        lumova_update,   lumova_draw,      shell_focus,
    shell_drag_enter, shell_drag_over,     shell_drag_drop, shell_drag_leave,
};

}  // namespace lumova::util::names
