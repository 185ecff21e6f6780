#pragma once
// A date or a time of day worded in the UI language.
#include <cstdint>
#include <string>

#include "detect_words/words.hpp"

namespace lumova::i18n {

// Weekday, day and month without the year: "lundi 3 mars", "Montag, 3. März",
// "segunda-feira, 3 de março".
std::string format_date_local(detect::Date date);

// Seconds since midnight: "9 h", "9 h 05" in French; "9:00", "14:05" in the other languages.
std::string format_time_local(std::uint32_t seconds);

}  // namespace lumova::i18n
