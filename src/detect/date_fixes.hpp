#pragma once
// Weekdays that do not fit their dates ("lundi 12 mars" on a Tuesday), the fixes proposed for an
// answer, and the fixes of the user's own text carried over to the answer's dates.
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "detect/dates.hpp"

namespace lumova::detect {

struct DateFix {
    std::string from;         // the date text in the answer
    std::string to;           // the same date with the weekday that falls on it
    std::string alternative;  // the nearest date with the written weekday
    std::string reason;       // in the UI language
    Date date;                // only to match fixes of the source and the answer; never sent
};

// {"from", "to", "alternative", "reason"}, in this order.
void to_json(nlohmann::ordered_json& json, const DateFix& fix);
nlohmann::ordered_json date_fix_json(const DateFix& fix);

// What the checks need of the UI: its language and the translation of the reasons. Passed in so
// that the detection does not depend on the translation module.
using WordingArg = std::pair<std::string_view, std::string_view>;
struct DateWording {
    std::function<std::string()> ui_language;  // read under the UI-language lock
    std::function<std::string(std::string_view message, std::span<const WordingArg> args)>
        translate_with_args;
};

// French, with the placeholders filled: the wording of a French UI.
DateWording french_date_wording();

// The mention's date text written again for date `date` and weekday `weekday` (0 = Monday).
std::string rewrite_date_text(const DateMention& mention, Date date, int weekday);

// The fixes of a text's dates whose written weekday is wrong, in the order of the text; one per
// distinct date text.
std::vector<DateFix> check_weekdays(std::string_view text, Date today, const DateWording& wording);
// The same over a text's mentions already found, so a caller that needs them too finds them once.
std::vector<DateFix> check_weekdays(std::span<const DateMention> mentions,
                                    const DateWording& wording);

enum class CarryKind {
    Carried,  // a fix for a date of the answer, made from a fix of the source
    Left,     // the source fix itself: the answer gives no place to carry it to
    Nothing,  // the answer has its own fix for that date
};

struct CarriedFix {
    CarryKind kind;
    DateFix fix;  // empty for Nothing
};

// One result per source fix, in their order.
std::vector<CarriedFix> carry_date_fixes(std::span<const DateFix> source_fixes,
                                         std::span<const DateFix> answer_fixes,
                                         std::string_view source_text, Date today,
                                         std::span<const DateMention> answer_mentions,
                                         const DateWording& wording);

}  // namespace lumova::detect
