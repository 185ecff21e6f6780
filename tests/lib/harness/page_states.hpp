#pragma once
// Plays the page state tables (web/tests/bar-states.json, web/tests/scenarios/*.json) in the real
// shell under an X server: one shell start for the whole run, one page load per table and
// language, each state's script on the scripted command layer in front of the real dispatcher,
// its events through App::emit_to, its keys and clicks as real X input (xdotool, openbox holding
// the focus), then the shared layout checks, its expectations, a transparent capture against the
// committed reference (only when this WebKitGTK is the version the references were made with)
// and, for the bar, the card against the input region the core gave the window.
//
// Every problem is reported as a GoogleTest failure naming its table, language and state.
#include <filesystem>
#include <string>
#include <vector>

namespace lumova::test {

struct StateTablesRun {
    std::vector<std::filesystem::path> tables;
    // Captures of this run (and, on the first failure of a state, nothing more).
    std::filesystem::path artefacts;
    // Only states whose "<table>-<state>" name contains this text (empty: all).
    std::string only;
    // Only these of each table's languages (empty: all of them). CTest runs one test per language
    // side by side, each with a shell of its own.
    std::vector<std::string> languages;
    // Every table scripted-only, whatever it says: unscripted commands answer null and never
    // reach the real bodies (which would reach the network or the desktop).
    bool scripted_only = false;
};

// web/tests in the source tree.
std::filesystem::path page_tests_dir();
// The bar's table, then the scenario files in name order.
std::vector<std::filesystem::path> bar_state_tables();
std::vector<std::filesystem::path> scenario_tables();
// The languages a table plays ("fr" when it names none).
std::vector<std::string> table_languages(const std::filesystem::path& table);

// The running WebKitGTK's version, "major.minor.micro".
std::string webkit_version();

// The pixel rule shared with the Chromium side: a capture differs from its reference when more
// than 0.05 % of its pixels have a channel (straight alpha, alpha included) off by more than 32.
// Empty when they match; else what differs. The `skip_right` columns at the right edge are left
// out (where a view's overlay scrollbar fades in and out on its own clock).
std::string compare_png(const std::filesystem::path& reference,
                        const std::filesystem::path& capture, int skip_right = 0);

void play_state_tables(const StateTablesRun& run);

}  // namespace lumova::test
