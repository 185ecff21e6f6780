#pragma once
// The built-in skill definition texts, compiled into the program from every file of data/skills,
// in registry order (each file's `position`).
#include <span>
#include <string_view>

namespace lumova::skills {

extern const std::span<const std::string_view> builtin_skill_texts;

}  // namespace lumova::skills
