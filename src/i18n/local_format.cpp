/*
 * Words a date or a time of day for the UI language. The weekday names and the day-and-month
 * wording come from the detect word tables, while the comma after the weekday and the shape of the
 * time are decided here.
 */
#include "i18n/local_format.hpp"

#include <fmt/format.h>

#include <array>

#include "i18n/language.hpp"

namespace lumova::i18n {

namespace {

// Whether the weekday takes a comma before the date ("Montag, 3. März").
struct WeekdayComma {
    std::string_view code;
    bool comma;
};
constexpr std::array<WeekdayComma, supported_codes.size()> weekday_commas = {{
    {"fr", false},
    {"en", false},
    {"de", true},
    {"es", false},
    {"it", false},
    {"nl", false},
    {"pt", true},
    {"pl", true},
}};
static_assert(util::one_row_per_language(weekday_commas),
              "a row for every language, in the order of util::language_codes");

// A code without a row gets no comma.
bool takes_comma(std::string_view code) {
    for (const WeekdayComma& row : weekday_commas)
        if (row.code == code) return row.comma;
    return false;
}

}  // namespace

std::string format_date_local(detect::Date date) {
    // Read once, so that a language change during the call cannot mix two languages in one date.
    const std::string_view code = ui_language();
    const auto& words = detect::language_words(code);
    std::string result(words.weekdays[static_cast<std::size_t>(detect::weekday_number(date))]);
    if (takes_comma(code)) result += ',';
    result += ' ';
    result += detect::format_day_month(code, date, false);
    return result;
}

// 32700 seconds are 9 hours and 545 % 60 = 5 minutes: "9 h 05" or "9:05". Leftover seconds are
// dropped, and hours do not wrap at 24.
std::string format_time_local(std::uint32_t seconds) {
    const std::uint32_t hours = seconds / 3600;
    const std::uint32_t minutes = (seconds / 60) % 60;
    // French writes "9 h 05"; every other language the colon form, a new one included.
    if (ui_language() == "fr")
        return minutes == 0 ? fmt::format("{} h", hours) : fmt::format("{} h {:02}", hours, minutes);
    return fmt::format("{}:{:02}", hours, minutes);
}

}  // namespace lumova::i18n
