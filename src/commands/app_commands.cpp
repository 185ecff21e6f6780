/*
 * Bodies for showing the main window, listing skills, changing the dictation settings and opening
 * the desktop's shortcut panel. The setters read their argument first and hand a small edit to the
 * shared setting change, whose result is the answer.
 */
#include "commands/app_commands.hpp"

#include <memory>

#include "commands/setters.hpp"
#include "i18n/translate.hpp"
#include "os/launch.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"
#include "skills/registry.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"

namespace lumova::commands {

CommandResult open_main(CommandCall& call) {
    const std::optional<std::string> view = call.args.text_or_null("view");
    os::dismiss_popup(call.app);
    os::show_main_window(call.app);
    // Sent after the window is shown; without a view, no navigation event goes out.
    if (view) call.app.emit_to(util::names::main_window, util::names::lumova_navigate, Json(*view));
    return Json(nullptr);
}

CommandResult list_skills(CommandCall&) { return skills::list_skills(); }

CommandResult set_dictation_silence(CommandCall& call) {
    // The decoded member index is cast straight to the enum, so the names in the argument
    // definition must keep the enum's order.
    const auto silence = call.args.member_as<settings::DictationSilence>("silence");
    return change_setting([&](settings::Settings& s) { s.dictation_silence = silence; });
}

CommandResult set_dictation_direct_insert(CommandCall& call) {
    const bool enabled = call.args.boolean("enabled");
    return change_setting([&](settings::Settings& s) { s.dictation_direct_insert = enabled; });
}

CommandResult open_shortcut_settings(CommandCall&) {
    util::Command cmd = os::clean_child_env("gnome-control-center");
    // The panel of our own applications-menu entry.
    cmd.argv.push_back("applications");
    cmd.argv.push_back("io.lumova.desktop.desktop");
    auto child = util::spawn_process(cmd);  // standard streams on /dev/null: no pipe
    // Only a failed launch is reported; how the panel later exits does not affect the answer.
    if (!child)
        return std::unexpected(std::string(i18n::translate(
            "Les paramètres du bureau n'ont pas pu s'ouvrir : ouvre-les depuis le menu des "
            "applications.")));
    // Left running; reaped on the blocking pool so it never stays a zombie.
    auto owned = std::make_shared<util::Child>(std::move(*child));
    // The lambda shares ownership, so the child handle lives until wait returns, after this
    // function has ended.
    util::spawn_blocking_detached([owned] { owned->wait(); });
    return Json(nullptr);
}

}  // namespace lumova::commands
