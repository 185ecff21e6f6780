/*
 * Binds the weekday checks and date fixes to the wording of the running program: each function
 * without a wording argument passes its arguments on to the overload that takes one, adding the
 * shared record from ui_date_wording().
 */
#include "detect/weekday_checks.hpp"

#include "i18n/language.hpp"
#include "i18n/translate.hpp"

namespace lumova::detect {

const DateWording& ui_date_wording() {
    // Built once and shared; the lambdas ask i18n on each call, so nothing about the current
    // language is stored here.
    static const DateWording wording{
        .ui_language = [] { return std::string(i18n::ui_language()); },
        .translate_with_args =
            [](std::string_view message, std::span<const WordingArg> args) {
                return i18n::translate_with_args(message, args);
            },
    };
    return wording;
}

std::vector<DateFix> check_weekdays(std::string_view text, Date today) {
    return check_weekdays(text, today, ui_date_wording());
}

std::vector<CarriedFix> carry_date_fixes(std::span<const DateFix> source_fixes,
                                         std::span<const DateFix> answer_fixes,
                                         std::string_view source_text, Date today,
                                         std::span<const DateMention> answer_mentions) {
    return carry_date_fixes(source_fixes, answer_fixes, source_text, today, answer_mentions,
                            ui_date_wording());
}

}  // namespace lumova::detect
