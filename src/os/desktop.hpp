#pragma once
// Entry points of the desktop integration that the set-up step and the second-launch handler
// call. Each is defined once in src/os; the clipboard and shortcut ones by the portal work.
#include <cstdint>
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace lumova::os {

// Body of the clipboard watcher thread; returns once `exiting()` is seen.
void clipboard_watcher();
// Cuts the watcher's wait between samples short, so that an exit does not wait for it.
void wake_clipboard_watcher();

// Fingerprint of the clipboard's current content; 0 until the handle cell is set.
std::uint64_t hash_clipboard();

// Validates and binds the two global shortcuts (writing help, then dictation); only the first
// call in the process acts, later ones answer success.
std::expected<void, std::string> start_global_shortcuts(shell::App& app,
                                                        const std::string& shortcut,
                                                        const std::string& dictation_shortcut);

struct BarHooks;

// The whole correction summon, on the calling thread (one thread per summon), with the hooks
// managed on `app` or with the given ones.
void run_summon(shell::App& app);
void run_summon(shell::App& app, const BarHooks& hooks);

}  // namespace lumova::os
