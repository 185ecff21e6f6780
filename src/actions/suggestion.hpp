#pragma once
// The next action the bar proposes for a text or for attached files, chosen without the model
// from counts, thresholds and the text-kind patterns, tested in a fixed order.
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/captured_file.hpp"

namespace lumova::actions {

// What accepting a chip does. The agenda and reminder kinds are made by the follow-up chips.
struct AgendaAction {
    bool operator==(const AgendaAction&) const = default;
};
struct ReminderAction {
    bool operator==(const ReminderAction&) const = default;
};
struct SkillAction {
    std::string skill;
    std::optional<std::string> consigne;
    bool operator==(const SkillAction&) const = default;
};
using SuggestionAction = std::variant<AgendaAction, ReminderAction, SkillAction>;

struct Suggestion {
    std::string id;
    std::string short_text;  // JSON key "short"; already in the UI language
    std::string label;       // already in the UI language
    SuggestionAction action;
    std::optional<std::string> title;

    bool operator==(const Suggestion&) const = default;
};

// {"type": "agenda"} / {"type": "reminder"} / {"type": "skill", "skill": ..., "consigne": ...|null}
nlohmann::ordered_json to_json(const SuggestionAction& action);
// Keys id, short, label, action, title (null when absent), in this order.
nlohmann::ordered_json to_json(const Suggestion& suggestion);

// Fixed instructions that go with some suggestions, in French, used as they stand.
extern const std::string_view list_instruction;
extern const std::string_view contract_instruction;
extern const std::string_view several_documents_instruction;
extern const std::string_view minutes_instruction;
// Four "{}": number of files, kind name, criteria, closing sentence.
extern const std::string_view comparison_instruction_template;

struct DocumentKind {
    std::string_view name;  // plural, as shown
    std::vector<std::string_view> keywords;
    std::string_view criteria;
    std::string_view closing;
};
// devis, factures, CV, contrats, offres: the order decides ties.
const std::array<DocumentKind, 5>& document_kinds();

// The kind of one captured file, by its name, else by the first 3,000 characters of its text.
const DocumentKind* document_kind_of(const documents::CapturedFile& file);

// The "erreur" suggestion.
Suggestion explain_error_suggestion();

// The classification of one text; `own` is true when the text is the user's own writing.
std::optional<Suggestion> suggest_action(std::string_view text, bool dictated, bool own);

// Whether the last lines above any quoted part of the text are signed with the user's name or
// signature.
bool is_own_text(std::string_view text, std::string_view name, std::string_view signature);

// What tab_suggestion reads of the rest of the program.
struct OwnerNames {
    std::string name;
    std::string signature;
};
using CapturedFiles = std::vector<documents::CapturedFile>;
struct SuggestionSources {
    // The profile's name and signature, from the settings as loaded now.
    std::function<OwnerNames()> owner;
    // A copy of the captured files of the bar's current entry, none when nothing is captured.
    std::function<std::optional<CapturedFiles>()> inputs;
};

struct TabSuggestionArgs {
    std::optional<std::string> text;
    bool dictated = false;
    bool entry = false;     // work on the attached files rather than on `text`
    bool editable = false;  // the text sits in a field the user is editing
};

// The body of the command `tab_suggestion`: the proposal, or none (the command answers null).
std::optional<Suggestion> tab_suggestion(const TabSuggestionArgs& args,
                                         const SuggestionSources& sources);
// The same with the profile read from the settings as they are now.
std::optional<Suggestion> tab_suggestion(const TabSuggestionArgs& args,
                                         std::function<std::optional<CapturedFiles>()> inputs);

// The profile's name and signature from load_settings.
OwnerNames owner_names_from_settings();

}  // namespace lumova::actions
