#pragma once
// The UI language: one of the constant two-letter codes of util::language_codes, process-wide, read
// by every translation and date wording. Readers copy the code out of the lock at once; the code
// always points at one of the constants below, never at outside text.
#include <array>
#include <optional>
#include <string_view>

#include "util/languages.hpp"

namespace lumova::i18n {

// French is the source language; the others have translation tables.
inline constexpr const auto& supported_codes = util::language_codes;

// The current UI language ("fr" until the set-up sequence sets it).
std::string_view ui_language();

// Stores one of the eight codes under the write lock. Any other text changes nothing and gives
// false.
bool set_ui_language(std::string_view code);

// The first two bytes of a locale or a language setting, ASCII lower-cased, when they are one of
// the eight codes: "fr_FR.UTF-8", "FR" and "fra" give "fr"; "pt-BR" gives "pt"; "nb_NO", "C" and
// "e" give none.
std::optional<std::string_view> normalize_language_code(std::string_view text);

// The first entry of LANGUAGE (split at ":"), LC_ALL, LC_MESSAGES, LANG that names one of the
// eight codes; "en" when none does.
std::string_view detect_system_language();

// The UI language to set at start and on a language change: the stored setting when it names a
// code, else the system's.
std::string_view choose_ui_language(std::optional<std::string_view> setting);

// The French name of a language, for prompts ("anglais"); "français" for anything unknown.
std::string_view get_language_name(std::string_view code);

// True when the label, lower-cased, is not the French name of the current UI language.
bool differs_from_ui_language(std::string_view label);

}  // namespace lumova::i18n
