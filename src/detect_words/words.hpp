#pragma once
// The date words of the eight supported languages and the lookups over them. Everything the date
// detection knows about a language lives in one constant LanguageWords record.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/languages.hpp"

namespace lumova::detect {

// A calendar date (proleptic Gregorian). Weekdays are numbered 0 (Monday) to 6 (Sunday).
using Date = std::chrono::year_month_day;

enum class DayPart : std::uint8_t { Morning = 0, Afternoon = 1, NoDayPart = 2 };

enum class RelativeKind : std::uint8_t { Days = 0, EndOfWeek = 1, EndOfMonth = 2 };

struct RelativeDay {
    RelativeKind kind;
    std::int64_t day_offset;  // meaningful for Days only
    std::string_view word;
    DayPart day_part;
};

struct WeekdayForm {
    std::string_view text;
    int weekday;
};

struct NumberWord {
    std::string_view text;
    unsigned value;
};

struct DayPartWord {
    std::string_view text;
    DayPart day_part;
};

using WordList = std::span<const std::string_view>;

struct LanguageWords {
    std::array<std::string_view, 7> weekdays;  // Monday first
    std::span<const WeekdayForm> weekday_forms;
    std::array<std::string_view, 12> months;  // January first
    std::array<std::string_view, 7> weekday_abbreviations;
    std::array<std::string_view, 12> month_abbreviations;
    std::span<const RelativeDay> relative_days;
    WordList morning_phrases;
    WordList next_before;
    WordList next_after;
    WordList next_week_after;
    WordList last_before;
    WordList last_after;
    WordList in_words;
    std::span<const NumberWord> number_words;
    WordList day_units;
    WordList week_units;
    WordList date_prefixes;
    WordList noon_words;
    WordList midnight_words;
    WordList time_connectors;
    WordList weak_time_connectors;
    WordList hour_words;
    std::span<const DayPartWord> day_part_words;
    WordList weekday_articles;
    WordList deadline_prefixes;
    WordList deadline_words;
    WordList meeting_words;
};

// The codes in their fixed order.
using util::language_codes;

// The record of "en", "de", "es", "it", "nl", "pt" or "pl" (exact, lower case); anything else,
// "fr" included, gives the French record.
const LanguageWords& language_words(std::string_view code);

// Comparison form of a word or a piece of text: lower-cased (full mapping, root locale), the
// accents of the eight languages removed, typographic apostrophes made plain, white space runs
// collapsed to one space and trimmed.
std::string normalize_date_text(std::string_view text);

struct WeekdayHit {
    int weekday;
    std::string_view language;
};

// Looks a word up among the weekday names and their further forms, languages in the given order.
// Abbreviations are not looked up.
std::optional<WeekdayHit> weekday_of_word(std::string_view word,
                                          std::span<const std::string_view> languages);
std::optional<WeekdayHit> weekday_of_word(std::string_view word,
                                          std::span<const std::string> languages);

// The part of the day a phrase names, over all languages in the fixed order; NoDayPart when none.
DayPart day_part_of(std::string_view text);

// 0 = Monday … 6 = Sunday.
int weekday_number(Date date);
Date add_days(Date date, std::int64_t days);

// The date as day and month name, with the year when asked ("1er mars 2026", "1. März 2026",
// "5 de mayo"). Never ends with white space.
std::string format_day_month(std::string_view language, Date date, bool with_year);

}  // namespace lumova::detect
