/*
 * Command bodies for the writing assistant: the user's profile, the state of the site reading,
 * follow-up and tab suggestions, skill choices and a few preferences. Settings are changed through
 * a callback that edits them in place, and input is normalized or filtered before it is stored.
 * What depends on the running app, such as the site reading or the captured texts, comes from a
 * set of hooks that may be unset, so each is tested before it is called. Suggestion bodies answer
 * null when nothing is found.
 */
#include "commands/assistant_commands.hpp"

#include <algorithm>
#include <array>

#include "actions/follow.hpp"
#include "actions/suggestion.hpp"
#include "commands/assistant_hooks.hpp"
#include "commands/setters.hpp"
#include "context/store.hpp"
#include "detect_words/words.hpp"
#include "inputs/store.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"
#include "skills/registry.hpp"
#include "util/clock.hpp"
#include "util/page_names.hpp"
#include "util/text.hpp"

namespace lumova::commands {

namespace {

// Trimming comes first, so leading spaces do not use up the limit. The limit counts scalars and
// not bytes, so an accented letter is not split.
std::string cut(std::string_view text, std::size_t scalars) {
    return std::string(util::take_scalars(util::trim(text), scalars));
}

constexpr std::array<std::string_view, 4> send_targets{"gmail", "outlook", "mailto", "whatsapp"};

}  // namespace

// Returns a copy, and empty hooks when the app holds none, so callers test each callback and not
// the whole set.
AssistantHooks assistant_hooks_of(const shell::App& app) {
    return *app.state_or_empty<AssistantHooks>();
}

settings::Profile normalize_profile(const settings::Profile& p) {
    settings::Profile out;
    out.job = cut(p.job, 120);
    out.signature = cut(p.signature, 300);
    // Blank entries are skipped without using one of the five places: "a", " ", "b" gives "a",
    // "b". Sites are trimmed but, unlike the other texts, not shortened.
    for (const auto& site : p.sites) {
        if (out.sites.size() == 5) break;
        const auto t = util::trim(site);
        if (!t.empty()) out.sites.emplace_back(t);
    }
    out.name = cut(p.name, 80);
    out.company = cut(p.company, 120);
    out.register_ = p.register_;
    return out;
}

CommandResult set_profile(CommandCall& call) {
    const auto* profile = call.args.record_as<settings::Profile>("profile");
    if (profile == nullptr) return std::unexpected(std::string("missing field `profile`"));
    const settings::Profile normalized = normalize_profile(*profile);
    bool sites_changed = false;
    auto saved = settings::update_settings([&](settings::Settings& s) {
        // Compared before the assignment below, which would otherwise make both sides equal. The
        // new list is already normalized, so extra spaces around a stored site do not count as a
        // change.
        sites_changed = s.profile.sites != normalized.sites;
        s.profile = normalized;
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    call.app.emit(util::names::settings_changed, nullptr);
    // Reached only after a successful save, and only for a changed site list; a new signature
    // alone does not schedule a refresh.
    if (sites_changed && call.hooks->schedule_context_refresh)
        call.hooks->schedule_context_refresh(call.app);
    return Json(nullptr);
}

// The first state that applies wins: reading, then error, then never, then ready. A sheet with
// empty text counts as never read, and only "ready" carries the time and pages.
Json context_status_json(bool reading, const std::optional<std::string>& error,
                         const context::Sheet* sheet) {
    Json answer = Json::object();
    if (reading) {
        answer["state"] = "reading";
        return answer;
    }
    if (error) {
        answer["state"] = "error";
        answer["message"] = *error;
        return answer;
    }
    if (!sheet || sheet->text.empty()) {
        answer["state"] = "never";
        return answer;
    }
    answer["state"] = "ready";
    answer["readAtMs"] = sheet->read_at_ms;
    answer["pages"] = sheet->pages;
    return answer;
}

CommandResult context_status(CommandCall& call) {
    const auto hooks = assistant_hooks_of(call.app);
    const bool reading = hooks.site_reading && hooks.site_reading();
    std::optional<std::string> error;
    // Each source is asked only when the one before it gave nothing, in the same order as
    // context_status_json; the stored sheet is not loaded during a reading or after an error.
    if (!reading && hooks.site_reading_error) error = hooks.site_reading_error();
    std::optional<context::Sheet> sheet;
    if (!reading && !error) sheet = context::load_context();
    return context_status_json(reading, error, sheet ? &*sheet : nullptr);
}

CommandResult context_refresh(CommandCall& call) {
    const auto hooks = assistant_hooks_of(call.app);
    if (hooks.refresh_site_context) hooks.refresh_site_context(call.app);
    return Json(nullptr);
}

CommandResult follow_accept(CommandCall& call) {
    const auto* follow = call.args.record_as<actions::Follow>("follow");
    if (follow == nullptr) return std::unexpected(std::string("missing field `follow`"));
    // The popup is shown before the event is sent to the bar.
    os::show_popup(call.app, os::PopupMode::Summon);
    os::emit_to_bar(call.app, util::names::lumova_follow_accept, actions::follow_to_json(*follow));
    return Json(nullptr);
}

CommandResult tab_suggestion_row(CommandCall& call) {
    actions::TabSuggestionArgs args;
    args.text = call.args.text_or_null("text");
    args.dictated = call.args.bool_or_null("dictated").value_or(false);
    args.entry = call.args.bool_or_null("entry").value_or(false);
    args.editable = call.args.bool_or_null("editable").value_or(false);
    // Passed as a callback, so the stored inputs are read only if the suggestion asks for the
    // files; nullopt means nothing is stored.
    auto found = actions::tab_suggestion(args, []() -> std::optional<actions::CapturedFiles> {
        auto stored = inputs::get_inputs();
        if (!stored) return std::nullopt;
        return std::move(stored->files);
    });
    if (!found) return Json(nullptr);
    return actions::to_json(*found);
}

CommandResult follow_suggestion_row(CommandCall& call) {
    const auto source = call.args.text_or_null("source");
    const std::string& result = call.args.text("result");
    // Local time and not UTC, so just after midnight "today" is already the user's new day.
    const auto now = util::clock().local_now();
    const detect::Date today{std::chrono::year(now.year),
                             std::chrono::month(static_cast<unsigned>(now.month)),
                             std::chrono::day(static_cast<unsigned>(now.day))};
    std::optional<std::string_view> src;
    if (source) src = *source;
    auto found = actions::follow_suggestion(today, src, result);
    if (!found) return Json(nullptr);
    return actions::to_json(*found);
}

CommandResult skill_choices(CommandCall& call) {
    const std::string skill_id = call.args.text("skill");
    std::optional<std::string> text;
    // With entry set, the captured files' texts are used and the text argument is ignored, even
    // when no captured text exists.
    if (call.args.bool_or_null("entry").value_or(false)) {
        const auto hooks = assistant_hooks_of(call.app);
        if (hooks.entry_texts) text = hooks.entry_texts();
    } else {
        text = call.args.text_or_null("text");
    }
    // Kept in a local for the whole function because skill is looked up in this list and used
    // further down.
    const auto skills = skills::load_skills();
    const skills::Skill* skill = skills::find_skill(*skills, skill_id);
    Json answer = Json::array();
    if (skill == nullptr) return answer;
    // Text already known to be in another language gets an empty list for this skill; with no text
    // at all, the choices are still offered.
    if (skill->name == "traduire" && text && !skills::is_in_ui_language(*text)) return answer;
    const skills::Skill filtered = skills::filter_skill_choices(*skill);
    std::size_t count = filtered.choices.size();
    // The shown count can only lower the total: 6 choices with 4 shown gives 4, and 3 choices with
    // 4 shown gives 3.
    if (filtered.choices_shown) count = std::min<std::size_t>(count, *filtered.choices_shown);
    for (std::size_t i = 0; i < count; ++i) answer.push_back(filtered.choices[i]);
    return answer;
}

CommandResult set_send_to(CommandCall& call) {
    const auto target = call.args.text_or_null("target");
    std::optional<std::string> stored;
    // A target outside the list is not refused: it clears the setting, just as null does.
    if (target && std::ranges::find(send_targets, *target) != send_targets.end()) stored = target;
    return change_setting([&](settings::Settings& s) { s.send_to = stored; });
}

CommandResult set_suggestion(CommandCall& call) {
    const std::string id = call.args.text("id");
    const bool enabled = call.args.boolean("enabled");
    return change_setting([&](settings::Settings& s) {
        // Erasing first keeps an id in the list at most once, even when it is disabled twice;
        // enabling is then just the erase.
        std::erase(s.disabled_suggestions, id);
        if (!enabled) s.disabled_suggestions.push_back(id);
    });
}

CommandResult set_skill_mode(CommandCall& call) {
    const std::string skill = call.args.text("skill");
    const auto mode = call.args.member_as<settings::EngineMode>("mode");
    return change_setting([&](settings::Settings& s) {
        // Auto is stored as the absence of an entry, so the map holds only skills with a mode of
        // their own.
        if (mode == settings::EngineMode::Auto)
            s.skill_modes.erase(skill);
        else
            s.skill_modes[skill] = mode;
    });
}

}  // namespace lumova::commands
