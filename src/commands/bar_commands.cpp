/*
 * Command bodies for the bar, the welcome page, the guide and text insertion, most of them a short
 * call into the os layer followed by a null reply. Where a body changes the settings, it loads
 * them, saves the new value, and only then emits settings_changed and touches the windows, so a
 * failed save returns its error with nothing shown differently. The `follow` and `key` arguments
 * go through the two record readers, and insert_result and follow_dismiss take the typed records
 * back out of the call.
 */
#include "commands/bar_commands.hpp"

#include <cmath>
#include <filesystem>

#include "actions/follow.hpp"
#include "i18n/language.hpp"
#include "i18n/practice.hpp"
#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "os/insertion.hpp"
#include "os/launch.hpp"
#include "os/placement.hpp"
#include "os/popup.hpp"
#include "os/portal/shortcuts.hpp"
#include "settings/settings.hpp"
#include "util/page_names.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/runtime.hpp"

namespace lumova::commands {

namespace fs = std::filesystem;

CommandResult welcome_shown(CommandCall&) { return Json(os::welcome_shown()); }

CommandResult open_welcome(CommandCall& call) {
    os::show_popup(call.app, os::PopupMode::Welcome);
    os::emit_to_bar(call.app, util::names::lumova_welcome, nullptr);
    return Json(nullptr);
}

// A failed shortcut registration is only logged: the guide still opens on its "select" step and
// the page gets a plain null.
CommandResult finish_welcome(CommandCall& call) {
    if (auto r = os::register_shortcuts_from_settings(call.app); !r) log::log_line(r.error());
    os::show_guide_step(call.app, "select");
    return Json(nullptr);
}

CommandResult popup_ready(CommandCall& call) {
    os::popup_page_listening(call.app);
    return Json(nullptr);
}

CommandResult bar_drawn(CommandCall& call) {
    // Page numbers arrive as doubles, so the range check must come before the cast, which is
    // undefined for NaN, negative or huge values. The upper bound is 2^53, up to which a double
    // holds each whole number exactly. A fraction is cut: 2.7 answers ask 2.
    const double ask = call.args.number("seq");
    // An ask is a count from 1 up; anything else answers no ask.
    if (std::isfinite(ask) && ask >= 1 && ask <= 9007199254740992.0)
        os::popup_view_drawn(call.app, static_cast<std::uint64_t>(ask));
    return Json(nullptr);
}

CommandResult guide_step(CommandCall&) {
    if (auto step = os::current_guide_step()) return Json(*step);
    return Json(nullptr);
}

// The popup is dismissed only once `onboarded` is saved; if the save fails, it stays up and the
// page receives the error text.
CommandResult skip_guide(CommandCall& call) {
    auto s = settings::load_settings();
    s.onboarded = true;
    if (auto saved = settings::save_settings(s); !saved) return std::unexpected(saved.error());
    call.app.emit(util::names::settings_changed, nullptr);
    os::dismiss_popup(call.app);
    return Json(nullptr);
}

CommandResult restart_guide(CommandCall& call) {
    auto s = settings::load_settings();
    s.onboarded = false;
    if (auto saved = settings::save_settings(s); !saved) return std::unexpected(saved.error());
    call.app.emit(util::names::settings_changed, nullptr);
    auto main = call.app.window(util::names::main_window);
    // A window query that fails counts as no window, so the guide step below is shown either way.
    if (main.exists().value_or(false)) main.hide();
    os::show_guide_step(call.app, "select");
    return Json(nullptr);
}

CommandResult hide_toast(CommandCall& call) {
    os::hide_popup_toast(call.app);
    return Json(nullptr);
}

CommandResult bar_glass(CommandCall&) { return Json(false); }

CommandResult resize_bar(CommandCall& call) {
    double height = call.args.number("height");
    // A height beyond any screen, or not a number at all, must not reach the integer sizes.
    if (!std::isfinite(height)) return Json(nullptr);
    // Must follow the finite check, because clamp lets NaN through. A height of -20 becomes 0 and
    // 20000 becomes 16384.
    height = std::clamp(height, 0.0, 16384.0);
    const bool shown = call.app.window(util::names::popup_window).exists().value_or(false);
    // This branch returns before set_last_bar_height, so the height of a toast or guide card never
    // replaces the one remembered for the bar.
    if (os::toast_shown()) {
        // A toast's or the guide's see-through window keeps its mode's size; without a
        // compositor the window is the card itself, so it takes the height the page draws.
        // A card being taken out reports no height: the window never shrinks to a line for it.
        if (shown && os::bar_opaque() && height >= 1)
            os::place_popup_for_dock(call.app, os::shown_card_width(), height, false);
        return Json(nullptr);
    }
    // Remembered even when no popup window exists; only the placement below needs one. The bar's
    // width stays 600 whatever the page reports.
    os::set_last_bar_height(height);
    if (shown) os::place_popup_for_dock(call.app, 600, height, false);
    return Json(nullptr);
}

// Writes the practice letter in the interface language to the cache directory, then opens it with
// the desktop's own program. The file is written again on each call, so edits left in it by an
// earlier practice are replaced.
CommandResult open_practice(CommandCall&) {
    const fs::path dir = util::cache_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(util::os_error_text(ec.value()));
    const fs::path file = dir / (std::string(i18n::translate("Essai lumova")) + ".txt");
    const auto letter = i18n::practice_letter(i18n::ui_language());
    // The result is an optional error, the reverse of the expected values used elsewhere here: a
    // value means the write failed.
    if (auto failed = util::write_file_atomic(file, letter, false)) return std::unexpected(*failed);
    if (auto opened = os::open_external(file.string()); !opened)
        return std::unexpected(opened.error());
    return Json(nullptr);
}

// Saves nothing. The current shortcut is accepted as a no-op, the dictation's is refused as taken,
// and any other gets the message that sends the user to the desktop's settings.
CommandResult set_shortcut(CommandCall& call) {
    const std::string& wanted = call.args.text("shortcut");
    const auto s = settings::load_settings();
    if (wanted == s.shortcut) return Json(nullptr);
    if (wanted == s.dictation_shortcut)
        return std::unexpected(std::string(i18n::translate("Ce raccourci sert déjà à la dictée.")));
    return std::unexpected(std::string(
        i18n::translate("Sous Linux, le raccourci se modifie dans les réglages du bureau.")));
}

// The record travels type-erased in std::any, so the type stored here has to match the one
// insert_result names in record_as.
std::expected<std::any, std::string> read_follow_arg(const Json& v) {
    auto r = actions::read_follow(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

std::expected<std::any, std::string> read_typed_key_arg(const Json& v) {
    auto r = actions::read_typed_key(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

CommandResult insert_result(CommandCall& call) {
    std::string text = call.args.text("text");
    auto html = call.args.text_or_null("html");
    (void)call.args.boolean("keepInClipboard");  // required; the user's setting decides
    // Turned back into JSON, the form insertion_task takes; it stays empty when the call carries
    // no `follow` record.
    std::optional<Json> follow;
    if (const auto* f = call.args.record_as<actions::Follow>("follow"))
        follow = actions::follow_to_json(*f);
    auto app = call.app;
    auto done = util::spawn_blocking([app, text = std::move(text), html = std::move(html),
                                      follow = std::move(follow)]() mutable {
        try {
            os::insertion_task(app, std::move(text), std::move(html), std::move(follow));
        } catch (...) {
            // The outcome reaches the user through the toast, never as this command's error.
        }
    });
    // Waits for the task, so the null reply leaves only after the insertion has ended, whether it
    // succeeded or threw.
    done.wait();
    return Json(nullptr);
}

// A call without a `key` still queues an empty entry, so the dismissal itself reaches the queue
// even when there is no key to replay.
CommandResult follow_dismiss(CommandCall& call) {
    std::optional<os::ReplayKey> key;
    if (const auto* k = call.args.record_as<actions::TypedKey>("key")) {
        os::ReplayKey r;
        r.text = k->text;
        // Maps the page's key kinds to those of the os layer. There is no default case, so a kind
        // added to TypedKey needs its own line here or r.kind keeps whatever ReplayKey starts
        // with.
        switch (k->kind) {
            case actions::TypedKey::Kind::text:
                r.kind = os::ReplayKey::Kind::Text;
                break;
            case actions::TypedKey::Kind::backspace:
                r.kind = os::ReplayKey::Kind::Backspace;
                break;
            case actions::TypedKey::Kind::tab:
                r.kind = os::ReplayKey::Kind::Tab;
                break;
            case actions::TypedKey::Kind::enter:
                r.kind = os::ReplayKey::Kind::Enter;
                break;
        }
        key = std::move(r);
    }
    // Queued on the bar's lane, so the keys of one burst keep the order the page sent them in.
    os::queue_replay_key(call.app, std::move(key));
    return Json(nullptr);
}

}  // namespace lumova::commands
