/*
 * Carries out the settings commands and holds the checks they lean on. A plain setter reads its
 * argument, then hands change_setting a lambda that alters one field; a failed save comes back as
 * the error text. The settings view goes the other way: it loads the settings, turns them into
 * JSON, masks the tokens and adds values worked out at call time. Autostart goes through the
 * tray's functions instead, after a wait for pending start file writes.
 */
#include "commands/settings_commands.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "commands/offline.hpp"
#include "commands/setters.hpp"
#include "commands/ui_language.hpp"
#include "i18n/language.hpp"
#include "i18n/translate.hpp"
#include "os/launch.hpp"
#include "settings/settings.hpp"
#include "tray/tray.hpp"
#include "util/page_names.hpp"
#include "util/text.hpp"

#ifndef LUMOVA_SUPPORT_EMAIL
#define LUMOVA_SUPPORT_EMAIL "support@lumova.fr"
#endif

namespace lumova::commands {

// The setters' lambdas capture their locals by reference, so the change has to run before this
// returns, not be kept for later.
CommandResult change_setting(const std::function<void(settings::Settings&)>& change) {
    auto saved = settings::update_settings(change);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return Json(nullptr);
}

std::string_view support_email() { return LUMOVA_SUPPORT_EMAIL; }

bool shortcut_settings_openable(const char* path_variable) {
    // getenv gives null when PATH is unset, and a string_view must not be built from null.
    if (path_variable == nullptr) return false;
    std::string_view rest = path_variable;
    while (true) {
        const auto colon = rest.find(':');
        // With no colon left, colon is npos and substr takes the whole rest. "/usr/bin::/opt"
        // yields "/usr/bin", then an empty entry, then "/opt".
        const std::string_view dir = rest.substr(0, colon);
        std::string candidate = dir.empty() ? std::string() : std::string(dir) + "/";
        candidate += "gnome-control-center";
        struct stat st {};
        // stat follows links, so a link to a regular file counts while a folder of that name does
        // not. The execute bit is not looked at.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
        // Tested after the lookup so that the last entry is tried too. A trailing colon leaves an
        // empty rest, hence one more round for the working folder.
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

namespace {

// The pages only test a token for blankness: a real one never leaves the core.
void mask(Json& holder, const char* key, bool unknown) {
    // A missing key or a null token stays as it is, so the page still sees that there is none.
    auto it = holder.find(key);
    if (it == holder.end() || !it->is_string()) return;
    // `unknown` forces the mask even on a blank text: the page must not take an unknown token for
    // an absent one.
    if (unknown || !util::is_blank(it->get_ref<const std::string&>()))
        *it = std::string(masked_token);
}

}  // namespace

Json settings_view(bool offline) {
    const settings::Settings s = settings::load_settings();
    Json view = settings::serialize_settings<Json>(s);
    mask(view, "remoteToken", false);
    if (s.account && view["account"].is_object())
        mask(view["account"], "token", s.account->token_unknown);
    view["shortcutManagedBySystem"] = true;
    view["shortcutSettingsOpenable"] = shortcut_settings_openable(std::getenv("PATH"));
    view["offline"] = offline;
    return view;
}

CommandResult get_settings(CommandCall& call) { return settings_view(offline_of(call.app)); }

CommandResult set_direct_insert(CommandCall& call) {
    const bool enabled = call.args.boolean("enabled");
    return change_setting([&](settings::Settings& s) { s.direct_insert = enabled; });
}

CommandResult set_keep_in_clipboard(CommandCall& call) {
    const bool enabled = call.args.boolean("enabled");
    return change_setting([&](settings::Settings& s) { s.keep_in_clipboard = enabled; });
}

CommandResult set_remote(CommandCall& call) {
    // The token is checked as an argument but never stored: no load would give it back.
    const std::string url(util::trim(call.args.text("url")));
    return change_setting([&](settings::Settings& s) { s.remote_url = url; });
}

Json language_reply(std::string_view language, std::string_view system) {
    Json answer = Json::object();
    answer["language"] = language;
    answer["system"] = system;
    return answer;
}

CommandResult app_language(CommandCall&) {
    const std::string_view code = apply_ui_language();
    return language_reply(code, i18n::detect_system_language());
}

CommandResult set_language(CommandCall& call) {
    const std::optional<std::string> language = call.args.text_or_null("language");
    auto saved = settings::update_settings([&](settings::Settings& s) {
        // Null or an unrecognised code clears the setting without an error. The normalised form
        // serves as a test; what is stored is the text as received.
        if (language && i18n::normalize_language_code(*language))
            s.language = *language;
        else
            s.language.reset();
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // Must follow the save, because apply_ui_language reloads the settings from storage. The tray
    // and the pages are told last, once the new language is in force.
    const std::string_view code = apply_ui_language();
    // Without an application (the core alone) there is no tray to retitle.
    if (call.app.impl()) tray::retitle_tray(call.app);
    call.app.emit(util::names::lumova_language, Json(code));
    return Json(nullptr);
}

// Both after the start's own autostart write, so a page never reads or undoes it out of order.
CommandResult get_autostart(CommandCall& call) {
    tray::wait_start_file_writes();
    return tray::is_autostart_enabled(call.app);
}

CommandResult set_autostart(CommandCall& call) {
    tray::wait_start_file_writes();
    auto done = tray::set_autostart_enabled(call.app, call.args.boolean("enabled"));
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
}

bool is_openable_url(std::string_view url) {
    // The closing "?" ends the address, so a longer domain that merely starts like the support
    // address does not match.
    const std::string mailto = std::string("mailto:").append(support_email()).append("?");
    if (url.starts_with(mailto) || url.starts_with("https://")) return true;
    if (!url.starts_with("http://127.0.0.1") && !url.starts_with("http://localhost")) return false;
    // The prefix alone would admit "http://localhost.example" and "http://127.0.0.1:1@example":
    // the host is read as the shell's origin check reads it.
    const std::string text(url);
    // The parser wants a null-terminated string, which a string_view does not promise, hence the
    // copy. The host comes back without its port, so localhost on port 8080 still compares equal
    // to "localhost".
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ok =
        scheme && std::string_view(scheme) == "http" && host &&
        (std::string_view(host) == "127.0.0.1" || std::string_view(host) == "localhost") &&
        g_uri_get_userinfo(parsed) == nullptr;
    // scheme and host point into the parsed URI, so the verdict is computed before it is released.
    g_uri_unref(parsed);
    return ok;
}

CommandResult open_url(CommandCall& call) {
    const std::string& url = call.args.text("url");
    if (!is_openable_url(url))
        return std::unexpected(std::string(i18n::translate("Adresse refusée.")));
    auto opened = os::open_external(url);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return Json(nullptr);
}

}  // namespace lumova::commands
