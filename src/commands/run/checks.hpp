#pragma once
// The closing checks of a request and its telemetry names: weekdays of dates that do not fit,
// contact lines of the user's text that the answer dropped, the skill's label and mission.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/date_fixes.hpp"
#include "skills/skill.hpp"

namespace lumova::commands::run {

// The telemetry label of a request's skill: the `telemetry_label` of its definition,
// "demande_libre" without a skill, "autre" for a skill without one or outside the registry.
std::string skill_label(const std::optional<std::string>& skill_id, const skills::Skill* found);
// The `mission` of the skill whose label it is; "autre" for any other label.
std::string_view mission_of(std::string_view label);

// Runs of characters that are not White_Space.
std::size_t count_words(std::string_view text);

// The date checks' wording in the UI language.
detect::DateWording ui_date_wording();

struct DateChecks {
    std::vector<detect::DateFix> fixes;
    std::vector<std::string> messages;
};
DateChecks check_answer_dates(std::string_view answer, std::string_view text, detect::Date today);

// The tokens of a contact line: folded, cut at every non-alphanumeric character; pieces longer
// than 3 characters or holding an ASCII digit; digits alone when there are any, else the first
// five characters.
struct LineTokenCursor {
    std::u32string folded;
    std::size_t pos = 0;
};
LineTokenCursor line_tokens(std::string_view line);
std::optional<std::string> next_line_token(LineTokenCursor& cursor);

// The contact lines none of whose tokens occurs in the folded answer, in order.
struct MissingLineCursor {
    std::vector<std::string> lines;
    std::string reference;  // folded answer
    std::size_t index = 0;
};
MissingLineCursor missing_lines(std::vector<std::string> contact_lines, std::string_view answer);
std::optional<std::string> next_missing_line(MissingLineCursor& cursor);

// The whole contact check over the user's text and the answer.
std::vector<std::string> missing_contact_lines(std::string_view text, std::string_view answer);

}  // namespace lumova::commands::run
