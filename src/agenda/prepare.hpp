#pragma once
// An agenda proposal from a text: the date and time come from the date detection, the model only
// writes the title, the place, the duration and the notes.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agenda/event.hpp"
#include "detect_words/words.hpp"
#include "llm/engine/engine.hpp"
#include "routing/select.hpp"
#include "telemetry/action_context.hpp"

namespace lumova::agenda {

// The model's instruction for an appointment or a reminder, with the title's language.
std::string agenda_system_text(bool reminder, std::string_view language_name);
const nlohmann::ordered_json& agenda_schema();
// `duree_minutes` when it is an integer from 5 to 600, else 60.
int duration_minutes(const nlohmann::json& answer);
// The proposal from the model's raw answer (a JSON object somewhere in it) and the text's dates.
std::expected<Event, std::string> build_event(std::string_view text, bool reminder,
                                              std::string_view answer, detect::Date today);

// What the proposal needs outside itself; the command surface fills them.
struct AgendaSeams {
    routing::SelectSeams select = routing::default_select_seams();
    std::function<bool()> offline;
    // The captured files' joined texts; none when nothing is captured or nothing has text.
    std::function<std::optional<std::string>()> entry_texts;
    // Tracking: the action's context, the success kept pending, a failure recorded.
    std::function<std::shared_ptr<telemetry::ActionContext>(std::size_t words, bool entry)>
        start_tracking;
    std::function<void(std::shared_ptr<telemetry::ActionContext>, bool local)> set_pending;
    std::function<void(std::shared_ptr<telemetry::ActionContext>)> track_failure;
};

// Blocking: one model call, then the proposal or the French error.
std::expected<Event, std::string> agenda_prepare(llm::Engine& engine,
                                                 std::optional<std::string> text, bool reminder,
                                                 bool entry, const AgendaSeams& seams);

}  // namespace lumova::agenda
