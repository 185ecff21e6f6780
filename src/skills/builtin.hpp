#pragma once
// The eleven built-in skill definition texts, compiled into the program from data/skills, in
// registry order.
#include <array>
#include <cstddef>
#include <string_view>

namespace lumova::skills {

inline constexpr std::size_t builtin_skill_count = 11;

// corriger, reformuler, traduire, mettre-au-propre, rediger, repondre, resumer, expliquer,
// extraire, comparer, synthese.
extern const std::array<std::string_view, builtin_skill_count> builtin_skill_texts;

}  // namespace lumova::skills
