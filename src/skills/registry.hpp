#pragma once
// The process-wide skill registry: the built-in definitions parsed once, on first use, into one
// shared immutable list.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "skills/skill.hpp"

namespace lumova::skills {

using SkillList = std::vector<Skill>;
using SkillListHandle = std::shared_ptr<const SkillList>;

// The registry's list, parsed on the first call; a built-in text that is not a definition is left
// out. Holders read the list without any lock.
SkillListHandle load_skills();

// The first skill of the list whose name equals `name` byte for byte.
const Skill* find_skill(const SkillList& skills, std::string_view name);
// The same in the registry, as the caller's own copy.
std::optional<Skill> find_skill(std::string_view name);

// A copy of the skill; for "traduire" its choices lose the label that names the current UI
// language.
Skill filter_skill_choices(const Skill& skill);

// True when the text is recognised as written in the current UI language.
bool is_in_ui_language(std::string_view text);

// The view the pages get: one object per skill, in registry order, with the keys id, title,
// description, needsText, ask, showDiff, newText, choices, rememberChoice, choicesShown, rules.
nlohmann::ordered_json list_skills();

}  // namespace lumova::skills
