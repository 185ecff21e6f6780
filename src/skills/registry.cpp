/*
 * Parses the built-in definition texts into one shared list when it is first asked for, then
 * answers lookups and the pages' view from it. Callers receive a shared_ptr to a const list, so
 * they go on reading it after the lock is released. The lock covers reading and storing that
 * pointer, not the parsing. The lookup by name alone and the page view both start from load_skills
 * and return copies.
 */
#include "skills/registry.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "i18n/language.hpp"
#include "i18n/language_detect.hpp"
#include "skills/builtin.hpp"

namespace lumova::skills {
namespace {

struct Registry {
    std::shared_mutex lock;
    SkillListHandle list;
};

Registry& skill_registry() {
    static Registry registry;
    return registry;
}

}  // namespace

SkillListHandle load_skills() {
    Registry& registry = skill_registry();
    {
        std::shared_lock read(registry.lock);
        if (registry.list) return registry.list;
    }
    // Parsed outside the lock: two first callers may both parse, and store the same list.
    auto list = std::make_shared<SkillList>();
    list->reserve(builtin_skill_texts.size());
    for (std::string_view text : builtin_skill_texts)
        if (auto skill = parse_skill_file(text)) list->push_back(std::move(*skill));
    // The move turns the pointer into one to const, so the list is not modified through a handle
    // once it is stored.
    SkillListHandle handle = std::move(list);
    std::unique_lock write(registry.lock);
    registry.list = handle;
    return handle;
}

// The result points into `skills`: it is valid only while the caller keeps that list alive and
// unchanged.
const Skill* find_skill(const SkillList& skills, std::string_view name) {
    for (const Skill& skill : skills)
        if (skill.name == name) return &skill;
    return nullptr;
}

std::optional<Skill> find_skill(std::string_view name) {
    SkillListHandle skills = load_skills();
    // The local handle keeps the list alive during the search; the clone lets the result outlive
    // it.
    if (const Skill* skill = find_skill(*skills, name)) return clone_skill(*skill);
    return std::nullopt;
}

Skill filter_skill_choices(const Skill& skill) {
    Skill copy = clone_skill(skill);
    if (copy.name == "traduire") {
        std::erase_if(copy.choices, [](const std::string& label) {
            return !i18n::differs_from_ui_language(label);
        });
    }
    return copy;
}

bool is_in_ui_language(std::string_view text) {
    auto language = i18n::detect_language(text);
    // Text whose language is not recognised counts as not being in the UI language.
    if (!language) return false;
    return i18n::detected_language_code(*language) == i18n::ui_language();
}

nlohmann::ordered_json list_skills() {
    nlohmann::ordered_json view = nlohmann::ordered_json::array();
    SkillListHandle skills = load_skills();
    for (const Skill& skill : *skills) {
        Skill shown = filter_skill_choices(skill);
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["id"] = shown.name;
        item["title"] = shown.title;
        item["description"] = shown.description;
        item["needsText"] = shown.needs_text;
        // An absent `ask` is written as null, as is `choicesShown` below, so each object carries
        // the same keys.
        item["ask"] = shown.ask ? nlohmann::ordered_json(*shown.ask) : nlohmann::ordered_json();
        item["showDiff"] = shown.show_diff;
        item["newText"] = shown.new_text;
        item["choices"] = shown.choices;
        item["rememberChoice"] = shown.remember_choice;
        item["choicesShown"] = shown.choices_shown ? nlohmann::ordered_json(*shown.choices_shown)
                                                   : nlohmann::ordered_json();
        item["rules"] = shown.rules;
        view.push_back(std::move(item));
    }
    return view;
}

}  // namespace lumova::skills
