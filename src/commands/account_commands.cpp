/*
 * Bodies of the account, status and usage-tracking commands: each takes a decoded call and answers
 * with JSON or an error text. Account requests go through one adapter that turns their result into
 * a command result. Tracking goes through callbacks in the call's hooks, each tested before use,
 * so an unset callback skips its step and the page still gets null. The page last viewed is the
 * only state kept here; the view report writes it and other code reads a copy.
 */
#include "commands/account_commands.hpp"

#include <array>
#include <mutex>
#include <utility>

#include "account/account.hpp"
#include "os/popup.hpp"
#include "os/summon.hpp"
#include "stats/stats.hpp"
#include "telemetry/state_store.hpp"
#include "updates/status.hpp"
#include "util/page_names.hpp"

namespace lumova::commands {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> page_table{{
    {"home", "accueil"},
    {"write", "accueil"},
    {"dictate", "accueil"},
    {"account", "compte"},
    {"settings", "reglages"},
}};

// Held for both the copy out of last_page and the assignment to it.
std::mutex page_mutex;
std::string last_page = "accueil";

CommandResult as_command(account::AccountResult r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(std::move(*r));
}

}  // namespace

CommandResult account_request_code_cmd(CommandCall& call) {
    return as_command(account::account_request_code(call.app, call.args.text("email")));
}

CommandResult account_verify_cmd(CommandCall& call) {
    return as_command(
        account::account_verify(call.app, call.args.text("email"), call.args.text("code")));
}

CommandResult account_logout_cmd(CommandCall& call) {
    return as_command(account::account_logout(call.app));
}

CommandResult account_refresh_cmd(CommandCall& call) {
    return as_command(account::account_refresh(call.app));
}

CommandResult update_status(CommandCall&) {
    auto s = updates::current_update_status();
    if (!s) return Json(nullptr);
    return Json(updates::update_status_json(*s));
}

CommandResult install_id(CommandCall&) {
    auto id = telemetry::valid_install_id();
    return id ? Json(*id) : Json(nullptr);
}

std::string page_of_view(std::string_view view) {
    for (const auto& [v, page] : page_table)
        if (v == view) return std::string(page);
    return {};
}

std::string last_main_page() {
    std::lock_guard lock(page_mutex);
    return last_page;
}

// A view outside the table changes nothing: "settings" stores "reglages", while an unlisted name
// leaves the earlier page in place.
CommandResult track_view(CommandCall& call) {
    std::string page = page_of_view(call.args.text("view"));
    if (page.empty()) return Json(nullptr);
    {
        // The lock ends with this block, so the hook below can call last_main_page without
        // deadlocking.
        std::lock_guard lock(page_mutex);
        last_page = page;
    }
    // The page is remembered even while the window is hidden, but a view is reported only when it
    // is visible; an unknown visibility counts as hidden.
    if (call.app.impl() && call.app.window(util::names::main_window).is_visible().value_or(false))
        if (call.hooks->track_page_view) call.hooks->track_page_view(call.app, page);
    return Json(nullptr);
}

CommandResult track_copy(CommandCall& call) {
    if (call.hooks->close_pending_action) call.hooks->close_pending_action(call.app, "copie");
    return Json(nullptr);
}

CommandResult track_suggestion(CommandCall& call) {
    Json props = Json::object();
    props["id"] = call.args.text("id");
    props["issue"] = call.args.text("issue");
    props["moment"] = call.args.text("moment");
    if (call.hooks->record_event)
        call.hooks->record_event(call.app, "suggestion", std::move(props));
    return Json(nullptr);
}

CommandResult hide_popup(CommandCall& call) {
    // Advanced before anything is closed, so code comparing with an earlier value already sees the
    // change.
    ++os::summon_generation();
    if (call.hooks->close_pending_action) call.hooks->close_pending_action(call.app, "annule");
    if (call.hooks->close_pending_dictation) call.hooks->close_pending_dictation(call.app);
    if (call.app.impl()) os::dismiss_popup(call.app);
    stats::show_milestone_toast(call.app);
    return Json(nullptr);
}

}  // namespace lumova::commands
