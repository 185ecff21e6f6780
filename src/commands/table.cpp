// The command table, as data. Binding a body is one change here: put the body's function in the
// last column of its row (and its record reader in the argument, for the record kinds).
#include "commands/table.hpp"

#include <algorithm>
#include <cstring>

#include "commands/account_commands.hpp"
#include "commands/agenda_send_commands.hpp"
#include "commands/app_commands.hpp"
#include "commands/assistant_commands.hpp"
#include "commands/bar_commands.hpp"
#include "commands/dictation_commands.hpp"
#include "commands/engine_rows.hpp"
#include "commands/file_commands.hpp"
#include "commands/run/run.hpp"
#include "commands/settings_commands.hpp"
#include "settings/records.hpp"

namespace lumova::commands {
namespace {

// These helpers let a row name its arguments in one short call, and being constexpr they let the
// table be built at compile time. The rows pass string literals as keys, which last as long as the
// program, so a view of them stays valid.
constexpr ArgDef text(std::string_view k) { return {k, ArgKind::Text}; }
// For arguments where null has a meaning of its own: set_language, for one, reads null as a
// request to clear the stored language.
constexpr ArgDef text_or_null(std::string_view k) { return {k, ArgKind::TextOrNull}; }
constexpr ArgDef boolean(std::string_view k) { return {k, ArgKind::Bool}; }
constexpr ArgDef bool_or_null(std::string_view k) { return {k, ArgKind::BoolOrNull}; }
// For counts and positions such as remove_file's index; measures such as resize_bar's height use
// number instead.
constexpr ArgDef whole(std::string_view k) { return {k, ArgKind::Whole}; }
constexpr ArgDef number(std::string_view k) { return {k, ArgKind::Number}; }
constexpr ArgDef texts(std::string_view k) { return {k, ArgKind::TextList}; }
// The reader turns the raw JSON into a std::any or an error text. It may be left out here, but the
// record rows below each pass one. The body has to cast the std::any back to exactly the type its
// reader stored.
constexpr ArgDef record(std::string_view k, RecordReader r = nullptr) {
    return {k, ArgKind::Record, r};
}
// Same as record, for rows whose body copes with a null: follow_dismiss's key and insert_result's
// follow.
constexpr ArgDef record_or_null(std::string_view k, RecordReader r = nullptr) {
    return {k, ArgKind::RecordOrNull, r};
}
// The reader slot is filled with nullptr so that the names land in the fourth field. The span does
// not own them: the array behind it has to live as long as the table.
constexpr ArgDef member(std::string_view k, std::span<const std::string_view> names) {
    return {k, ArgKind::ValueSet, nullptr, names};
}
// Used by run alone, whose updates are sent while the command is still working, ahead of its final
// answer.
constexpr ArgDef channel(std::string_view k) { return {k, ArgKind::Channel}; }

// Wraps the typed reader in the one signature that record arguments share. The profile is moved
// into the std::any, and set_profile's body must ask for that same type, since a cast to another
// one fails at run time, not when compiling. A reading error passes through unchanged.
std::expected<std::any, std::string> read_profile(const Json& v) {
    auto r = settings::deserialize_profile(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

// The window column: which window's pages call the row (web/src/pages/, through their imports).
constexpr Callers main_only = Callers::Main;
constexpr Callers popup_only = Callers::Popup;
constexpr Callers both = Callers::Both;

// The presets below fill RowFlags by position: how the row runs, then the flag set by the two fast
// presets, then the flag set by the three engine presets. Reordering the fields of RowFlags would
// change their meaning without a compile error for the two booleans. This one keeps the defaults.
constexpr RowFlags sync{};
constexpr RowFlags fast{Runs::Sync, true, false};
constexpr RowFlags async{Runs::Async, false, false};
constexpr RowFlags sync_engine{Runs::Sync, false, true};
constexpr RowFlags fast_engine{Runs::Sync, true, true};
// For the rows that both run asynchronously and carry the engine flag: remeasure_machine,
// agenda_prepare, run and send_to.
constexpr RowFlags async_engine{Runs::Async, false, true};

// The accepted names come straight from the settings' own arrays, so a value added there is
// accepted here without a second list to keep in step. mode_names serves both set_engine_mode and
// set_skill_mode.
constexpr auto silence_names = std::span<const std::string_view>(settings::dictation_silence_names);
constexpr auto mode_names = std::span<const std::string_view>(settings::engine_mode_names);

// Rows grouped by the body's area; every row has its body (checked below, when this compiles).
constexpr std::array<Row, 81> table{
    // Dispatcher's own bodies.
    row("follow_suggestion", popup_only, {text_or_null("source"), text("result")}, sync,
        follow_suggestion_row),
    row("list_skills", both, {}, fast, list_skills),
    // The bar opens it; the main window may also bring itself forward on a view.
    row("open_main", both, {text_or_null("view")}, sync, open_main),
    row("open_shortcut_settings", both, {}, sync, open_shortcut_settings),
    row("register_shortcuts", popup_only, {}, sync, register_shortcuts_row),
    row("set_dictation_direct_insert", main_only, {boolean("enabled")}, sync,
        set_dictation_direct_insert),
    row("set_dictation_silence", main_only, {member("silence", silence_names)}, sync,
        set_dictation_silence),
    // Settings and application.
    row("app_language", both, {}, fast, app_language),
    row("get_autostart", main_only, {}, sync, get_autostart),
    row("get_settings", both, {}, fast, get_settings),
    row("open_url", main_only, {text("url")}, sync, open_url),
    row("set_autostart", main_only, {boolean("enabled")}, sync, set_autostart),
    row("set_direct_insert", main_only, {boolean("enabled")}, sync, set_direct_insert),
    row("set_keep_in_clipboard", main_only, {boolean("enabled")}, sync, set_keep_in_clipboard),
    row("set_language", main_only, {text_or_null("language")}, sync, set_language),
    // No page calls it yet: a setting, hence the settings' window.
    row("set_remote", main_only, {text("url"), text("token")}, sync, set_remote),
    // Account, update and usage tracking.
    row("account_logout", main_only, {}, async, account_logout_cmd),
    row("account_refresh", main_only, {}, async, account_refresh_cmd),
    row("account_request_code", both, {text("email")}, async, account_request_code_cmd),
    row("account_verify", both, {text("email"), text("code")}, async, account_verify_cmd),
    row("hide_popup", popup_only, {}, sync, hide_popup),
    row("install_id", main_only, {}, fast, install_id),
    row("track_copy", popup_only, {}, sync, track_copy),
    row("track_suggestion", popup_only, {text("id"), text("moment"), text("issue")}, sync,
        track_suggestion),
    row("track_view", main_only, {text("view")}, sync, track_view),
    row("update_status", popup_only, {}, fast, update_status),
    // Engine, machine and placement.
    row("engine_placement", both,
        {text_or_null("skill"), text_or_null("text"), bool_or_null("entry")}, sync_engine,
        engine_placement_row),
    row("engine_prepare", both, {}, sync_engine, engine_prepare_row),
    row("engine_status", both, {}, fast_engine, engine_status_row),
    row("local_ai_size", main_only, {}, sync, local_ai_size_row),
    row("machine_info", both, {}, sync, machine_info_row),
    row("machine_report", main_only, {}, sync, machine_report_row),
    row("remeasure_machine", main_only, {}, async_engine, remeasure_machine_row),
    row("remove_local_ai", main_only, {}, sync_engine, remove_local_ai_row),
    row("restore_local_ai", main_only, {}, sync_engine, restore_local_ai_row),
    row("set_engine_mode", both, {member("mode", mode_names)}, sync, set_engine_mode_row),
    // Microphone and dictation.
    row("cancel_dictation", popup_only, {}, sync, cancel_dictation),
    row("finish_dictation", popup_only, {}, sync, finish_dictation),
    row("list_microphones", main_only, {}, sync, list_microphones),
    row("set_dictation_hold", main_only, {boolean("enabled")}, sync, set_dictation_hold),
    row("set_dictation_shortcut", both, {text("shortcut")}, sync, set_dictation_shortcut),
    row("set_microphone", main_only, {text_or_null("microphone")}, sync, set_microphone),
    row("start_mic_test", main_only, {text_or_null("microphone")}, sync, start_mic_test),
    row("stop_mic_test", main_only, {}, sync, stop_mic_test),
    // Files.
    row("add_files", popup_only, {texts("paths")}, async, add_files_row),
    // No page calls it yet: the entry is the bar's.
    row("clear_entry", popup_only, {}, sync, clear_entry_row),
    row("open_files", popup_only, {}, async, open_files_row),
    row("open_path", popup_only, {text("path")}, sync, open_path_row),
    row("remove_file", popup_only, {whole("index")}, sync, remove_file_row),
    row("save_beside", popup_only, {text("text"), text("suffix"), boolean("perFile")}, sync,
        save_beside_row),
    // Bar, guide and insertion. `hide_toast` and `finish_guide` share one body.
    row("bar_drawn", popup_only, {number("seq")}, sync, bar_drawn),
    row("bar_glass", popup_only, {}, fast, bar_glass),
    row("finish_guide", popup_only, {}, sync, hide_toast),
    row("finish_welcome", popup_only, {}, sync, finish_welcome),
    row("follow_dismiss", popup_only, {record_or_null("key", read_typed_key_arg)}, sync,
        follow_dismiss),
    row("guide_step", popup_only, {}, fast, guide_step),
    row("hide_toast", popup_only, {}, sync, hide_toast),
    row("insert_result", popup_only,
        {text("text"), text_or_null("html"), boolean("keepInClipboard"),
         record_or_null("follow", read_follow_arg)},
        async, insert_result),
    row("open_practice", popup_only, {}, sync, open_practice),
    row("open_welcome", popup_only, {}, sync, open_welcome),
    row("popup_ready", popup_only, {}, sync, popup_ready),
    row("resize_bar", popup_only, {number("height")}, sync, resize_bar),
    row("restart_guide", main_only, {}, sync, restart_guide),
    row("set_shortcut", both, {text("shortcut")}, sync, set_shortcut),
    row("skip_guide", popup_only, {}, sync, skip_guide),
    row("welcome_shown", popup_only, {}, fast, welcome_shown),
    // Assistant, profile and suggestions.
    row("agenda_prepare", popup_only,
        {text_or_null("text"), bool_or_null("reminder"), bool_or_null("entry")}, async_engine,
        agenda_prepare_row),
    row("context_refresh", main_only, {}, sync, context_refresh),
    row("context_status", main_only, {}, sync, context_status),
    row("follow_accept", popup_only, {record("follow", read_follow_arg)}, sync, follow_accept),
    row("set_profile", both, {record("profile", read_profile)}, sync, set_profile),
    row("set_send_to", main_only, {text_or_null("target")}, sync, set_send_to),
    row("set_skill_mode", main_only, {text("skill"), member("mode", mode_names)}, sync,
        set_skill_mode),
    row("set_suggestion", main_only, {text("id"), boolean("enabled")}, sync, set_suggestion),
    row("skill_choices", popup_only, {text("skill"), text_or_null("text"), bool_or_null("entry")},
        sync, skill_choices),
    row("tab_suggestion", popup_only,
        {text_or_null("text"), bool_or_null("dictated"), bool_or_null("entry"),
         bool_or_null("editable")},
        sync, tab_suggestion_row),
    // The request runner.
    row("run", popup_only, {record("request", run::read_request_arg), channel("onEvent")},
        async_engine, run::run_row),
    // Office.
    row("outlook_reply", popup_only, {text("text")}, async, outlook_reply_row),
    row("word_replace", popup_only, {text("text")}, async, word_replace_row),
    // Agenda and sending.
    row("agenda_open", popup_only, {record("event", read_event_arg), text("target")}, sync,
        agenda_open_row),
    row("send_to", popup_only, {text("target"), text("text"), text_or_null("source")}, async_engine,
        send_to_row),
};

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole run.
// Its size is written out: adding a row means raising 81, or the extra initialiser does not
// compile.
std::span<const Row> command_table() { return table; }

// Sorts pointers to the rows by name length, then notes where each length begins, so that a lookup
// compares names of the right length and no others. It keeps pointers into `rows`, not copies, so
// the table must outlive the index.
RowIndex::RowIndex(std::span<const Row> rows) : rows_(rows) {
    // A name over 32 bytes is left out and can't be found afterwards. The longest one in the
    // command table, set_dictation_direct_insert, has 27.
    for (const Row& r : rows)
        if (r.name.size() <= max_name) by_length_.push_back(&r);
    // Stable, so rows of equal length keep their table order, and if a name appeared twice the
    // earlier row would be the one found.
    std::stable_sort(by_length_.begin(), by_length_.end(),
                     [](const Row* a, const Row* b) { return a->name.size() < b->name.size(); });
    // pos moves forward only, across the lengths as well, so one pass over the sorted rows fills
    // the whole of start_.
    std::size_t pos = 0;
    // Runs one past the longest length: start_[33] is the end of the 32-byte names, and equals the
    // number of indexed rows. This is why start_ has max_name + 2 slots.
    for (std::size_t len = 0; len <= max_name + 1; ++len) {
        while (pos < by_length_.size() && by_length_[pos]->name.size() < len) ++pos;
        // A length without names gets the same start as the next one, an empty range. In the
        // command table "run" is alone at 3 bytes and "send_to" at 7, so start_[3] is 0, start_[4]
        // to start_[7] are 1 and start_[8] is 2. Sixteen bits hold positions up to 65535.
        start_[len] = static_cast<std::uint16_t>(pos);
    }
}

const Row* RowIndex::find(std::string_view name) const {
    const std::size_t n = name.size();
    // Has to come before start_ is read: a longer name would index past its end. At n = 32 the
    // last slot, 33, is still in range.
    if (n > max_name) return nullptr;
    // The candidates have exactly n bytes, so comparing n bytes settles it and a mere prefix can't
    // match. Case counts. Looking up "run" reads positions 0 up to 1, a single comparison.
    for (std::size_t i = start_[n]; i < start_[n + 1]; ++i)
        if (std::memcmp(by_length_[i]->name.data(), name.data(), n) == 0) return by_length_[i];
    // An unknown name is an ordinary outcome, so callers must test for null before using the row.
    return nullptr;
}

const Row* find_command(std::string_view name) {
    // Built on the first lookup and shared by later ones; the language makes that first
    // construction happen once even when threads race for it.
    static const RowIndex index(table);
    return index.find(name);
}

}  // namespace lumova::commands
