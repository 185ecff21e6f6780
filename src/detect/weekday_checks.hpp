#pragma once
// The weekday checks and date fixes worded in the UI language of the running program.
#include "detect/date_fixes.hpp"

namespace lumova::detect {

// The UI-language lock and the translation tables of the application.
const DateWording& ui_date_wording();

std::vector<DateFix> check_weekdays(std::string_view text, Date today);

std::vector<CarriedFix> carry_date_fixes(std::span<const DateFix> source_fixes,
                                         std::span<const DateFix> answer_fixes,
                                         std::string_view source_text, Date today,
                                         std::span<const DateMention> answer_mentions);

}  // namespace lumova::detect
