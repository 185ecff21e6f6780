#pragma once
// A skill: one writing task of the bar, parsed from a definition text (front matter of
// "key: value" lines between "---" lines, then the model instructions, then optionally a shorter
// variant for the local model after "<!-- local -->").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::skills {

// How long the answer runs against the text: a rewrite about as long, a translation a little
// longer, a digest a fraction of it.
enum class OutputSize { Rewrite, Translation, Digest };

struct Skill {
    std::string name;                              // name: the id every lookup compares
    std::string title;                             // title
    std::string description;                       // description
    bool needs_text = false;                       // input: "selection"
    std::optional<std::string> ask;                // ask
    bool show_diff = false;                        // show_diff
    bool new_text = false;                         // output: "new"
    std::vector<std::string> choices;              // choices: first one is the default
    bool remember_choice = false;                  // remember_choice
    std::optional<std::uint64_t> choices_shown;    // choices_shown
    std::vector<std::string> rules;                // summary, or derived from the body
    bool prefer_remote = false;                    // prefer_remote
    std::optional<std::uint32_t> local_score;      // local_score
    bool detect_register = false;                  // detect_register
    bool check_dates = false;                      // check_dates
    bool user_language = false;                    // language: "user"
    std::string prompt;                            // the body before the local marker, trimmed
    std::optional<std::string> local_prompt;       // the body after the local marker, trimmed
    std::optional<float> local_temperature;        // local_temperature
    std::optional<float> temperature;              // temperature
    bool local_thinking = false;                   // local_thinking
    std::optional<std::uint64_t> local_max_words;  // local_max_words

    // Our own keys: what the other readers of a skill ask of it, so that a skill is its file.
    std::optional<std::string> mission;            // mission: "ecrire", "lire" or "repondre"
    std::optional<std::string> telemetry_label;    // telemetry_label: the `skill` of its events
    OutputSize output_size = OutputSize::Rewrite;  // output_size: "translation" or "digest"
    bool machine_report = false;       // machine_report: the machine report estimates it
    std::vector<std::string> profile;  // profile: writer, job, signature, sheet, vocabulary
    bool contact_check = false;        // contact_check: the answer must keep the contact lines
    bool whole_text = false;  // whole_text: a document is never cut for it, even as a new text
    bool copy_text = false;   // copy_text: a read document's text is the answer, unless asked

    bool operator==(const Skill&) const = default;
};

// Whether the skill's definition lists the writer-profile block in `profile`.
bool has_profile(const Skill& skill, std::string_view block);

// The skill of a definition text, or none when the text is not a definition (it must start with
// "---\n" at its first byte and hold a closing "\n---\n") or lacks `name` or `title`.
//
// Numbers of the front matter: integers are decimal digits with an optional leading "+" that fit
// the field. A temperature is a plain decimal number: an optional sign, digits with an optional
// fraction, an optional exponent ("0.2", "+1", "-.5", "2e-1"); "inf", "nan", hexadecimal forms,
// any other character and values beyond the range of a 32-bit float give none.
std::optional<Skill> parse_skill_file(std::string_view text);

// The value of the first front-matter line that starts with "<key>: ", trimmed; none when no
// line gives the key.
std::optional<std::string> front_matter_value(std::string_view front_matter, std::string_view key);

// A "|"-separated list: trimmed pieces, empty ones dropped, order kept.
std::vector<std::string> split_list_value(std::string_view value);

// A deep copy (the registry's list is shared and immutable; a caller that keeps a skill copies it).
Skill clone_skill(const Skill& skill);

}  // namespace lumova::skills
