#pragma once
// The languages of the product, in their fixed order: French, the source language, first. This
// is the one list of the core: the build reads it to compile in data/i18n/<code>.json for every
// code after French and data/practice/<code>.txt for every code, and fails when a catalog there is
// missing from it or listed without its files. The pages keep their own list in
// web/src/i18n/index.ts, held against this one by a test.
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace lumova::util {

// On one line: the build reads the codes from it.
// clang-format off
inline constexpr auto language_codes = std::to_array<std::string_view>({"fr", "en", "de", "es", "it", "nl", "pt", "pl"});
// clang-format on

// The check of every table kept per language: one row per code, in the order of language_codes.
// Sized from the list, a table that lacks the row of a new code has an empty code there, so the
// build fails until the row is written.
template <typename Rows, typename CodeOf>
constexpr bool one_row_per_language(const Rows& rows, CodeOf code_of) {
    if (std::size(rows) != language_codes.size()) return false;
    std::size_t i = 0;
    for (const auto& row : rows)
        if (code_of(row) != language_codes[i++]) return false;
    return true;
}
template <typename Rows>
constexpr bool one_row_per_language(const Rows& rows) {
    return one_row_per_language(rows, [](const auto& row) { return row.code; });
}

// The same for a table that keeps an order of its own: every code exactly once.
template <typename Rows, typename CodeOf>
constexpr bool one_row_per_language_in_any_order(const Rows& rows, CodeOf code_of) {
    if (std::size(rows) != language_codes.size()) return false;
    for (std::string_view code : language_codes) {
        std::size_t found = 0;
        for (const auto& row : rows)
            if (code_of(row) == code) ++found;
        if (found != 1) return false;
    }
    return true;
}

}  // namespace lumova::util
