#pragma once
// Entry points of the desktop integration that the set-up step and the second-launch handler
// call. Each is defined once in src/os; the clipboard and shortcut ones by the portal work.
#include <cstdint>
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace lumova::os {

// Body of the clipboard watcher thread over the App's clipboard; returns once `exiting()` is
// seen.
void clipboard_watcher(const shell::App& app);
// Cuts the watcher's wait between samples short, so that an exit does not wait for it.
void wake_clipboard_watcher();

// Managed on the App by the set-up step once the clipboard is watched; before that (and on an
// App that never gets it) the clipboard is not read for its fingerprint.
struct ClipboardWatch {};

// Fingerprint of the App's clipboard's current content; 0 until the App's clipboard is watched.
std::uint64_t hash_clipboard(const shell::App& app);
// One sample as the watcher takes it, at once and stored the same way (a new fingerprint is a
// change seen now), whatever the watcher's pace: a summon takes it before its own capture, so
// that a copy the watcher has not sampled yet still counts as the user's.
void sample_clipboard_now(const shell::App& app);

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
