#pragma once
// Follow-up chips: the record a chip travels as between the bar page and the core, the key the
// user typed while it showed, and the choice of the chip for an inserted result.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "actions/suggestion.hpp"
#include "detect/dates.hpp"
#include "util/json_reader.hpp"
#include "util/regex.hpp"

namespace lumova::actions {

// A chip as the page hands it back: written as compact JSON, keys in this order, none omitted.
struct Follow {
    std::string id;  // "agenda" or "rappel"
    std::string short_label;
    std::string label;
    bool reminder = false;
    std::string text;  // what the chip acts on

    bool operator==(const Follow&) const = default;
};

std::expected<Follow, std::string> read_follow(const nlohmann::json& v);
std::expected<Follow, std::string> read_follow(const nlohmann::ordered_json& v);
nlohmann::ordered_json follow_to_json(const Follow& f);
std::string write_follow(const Follow& f);

// A key typed while a chip showed, replayed into the application.
struct TypedKey {
    enum class Kind : unsigned char { text, backspace, tab, enter };
    Kind kind = Kind::enter;
    std::string text;  // for `text` only

    bool operator==(const TypedKey&) const = default;
};

// Its tag, content key and variants, as the reader knows them.
const util::json_read::TaggedEnum& typed_key_form();
std::expected<TypedKey, std::string> read_typed_key(const nlohmann::json& v);
std::expected<TypedKey, std::string> read_typed_key(const nlohmann::ordered_json& v);

// A sentence declining an invitation, in the eight languages; compiled once.
extern const std::string_view declining_pattern_text;
const util::Regex& declining_pattern();

// The first mention with a time of day, dated today or later, in the UI language.
std::optional<detect::DateMention> first_upcoming_date(std::string_view text, detect::Date today);
std::optional<Suggestion> make_agenda_follow(std::string_view text, detect::Date today);
std::optional<Suggestion> make_reminder_follow(std::string_view text, detect::Date today);
// The chip to offer once `result` is inserted: found in the result, then in the source; none
// for a date the result declines.
std::optional<Suggestion> follow_suggestion(detect::Date today,
                                            std::optional<std::string_view> source,
                                            std::string_view result);

}  // namespace lumova::actions
