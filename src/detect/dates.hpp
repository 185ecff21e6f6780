#pragma once
// Finding the dates a text mentions, in any of the eight languages, resolved from a given today.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/time_of_day.hpp"
#include "detect_words/words.hpp"

namespace lumova::detect {

// One date found in a text; in memory only.
struct DateMention {
    std::string text;                         // the mention with its attached time of day, trimmed
    std::string date_text;                    // the date alone, trimmed
    std::optional<std::string> weekday_text;  // the weekday word as written
    std::optional<std::string> day_text;      // the day of the month as written ("12", "1er", "03")
    std::string language;                     // two-letter code
    std::optional<TimeOfDay> time;
    Date date;
    bool deadline = false;
    bool year_written = false;
    bool numeric = false;        // day-separator-month form ("12/03", "12.03.2025")
    bool iso = false;            // YYYY-MM-DD
    std::optional<int> weekday;  // the written weekday, 0 = Monday
};

// The languages a detection for `language` searches, in order: fr, the requested one, the rest.
std::vector<std::string> date_languages(std::string_view language);

// The dates of a text in the order they stand in it. `today` is the caller's local date;
// `language` the UI language (anything unknown acts as "fr").
std::vector<DateMention> find_dates(std::string_view text, Date today, std::string_view language);

// Whether [start, end) of the text is part of a longer number ("2024-05-12-1").
bool glued_to_number(std::string_view text, std::size_t start, std::size_t end);

}  // namespace lumova::detect
