#include "i18n/local_format.hpp"

#include <fmt/format.h>

#include "i18n/language.hpp"

namespace lumova::i18n {

std::string format_date_local(detect::Date date) {
    const std::string_view code = ui_language();
    const auto& words = detect::language_words(code);
    std::string result(words.weekdays[static_cast<std::size_t>(detect::weekday_number(date))]);
    if (code == "de" || code == "pt" || code == "pl") result += ',';
    result += ' ';
    result += detect::format_day_month(code, date, false);
    return result;
}

std::string format_time_local(std::uint32_t seconds) {
    const std::uint32_t hours = seconds / 3600;
    const std::uint32_t minutes = (seconds / 60) % 60;
    if (ui_language() == "fr")
        return minutes == 0 ? fmt::format("{} h", hours) : fmt::format("{} h {:02}", hours, minutes);
    return fmt::format("{}:{:02}", hours, minutes);
}

}  // namespace lumova::i18n
