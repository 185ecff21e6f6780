#pragma once
// The languages of the product, in their fixed order: French, the source language, first. This
// is the one list of the core: the build reads it to compile in data/i18n/<code>.json for every
// code after French and data/practice/<code>.txt for every code, and fails when a catalog there is
// missing from it or listed without its files. The pages keep their own list in
// web/src/i18n/index.ts, held against this one by a test.
#include <array>
#include <string_view>

namespace lumova::util {

// On one line: the build reads the codes from it.
// clang-format off
inline constexpr auto language_codes = std::to_array<std::string_view>({"fr", "en", "de", "es", "it", "nl", "pt", "pl"});
// clang-format on

}  // namespace lumova::util
