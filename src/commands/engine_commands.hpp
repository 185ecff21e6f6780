#pragma once
// The bodies of the engine, machine and placement commands: decoded arguments in, the JSON
// reply or the French error out. The dispatcher's table binds each row to one of these.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "llm/engine/engine.hpp"
#include "llm_wire/chat.hpp"
#include "routing/placement.hpp"
#include "settings/records.hpp"
#include "skills/request.hpp"

namespace lumova::commands {

using Reply = std::expected<nlohmann::ordered_json, std::string>;

nlohmann::ordered_json engine_status(llm::Engine& engine);
nlohmann::ordered_json engine_prepare(llm::Engine& engine);
Reply remove_local_ai(llm::Engine& engine);
Reply restore_local_ai(llm::Engine& engine);
nlohmann::ordered_json local_ai_size();
nlohmann::ordered_json machine_info();
nlohmann::ordered_json machine_info(double ram_gb);
// `offline`: the program's offline flag, here and below.
nlohmann::ordered_json machine_report(bool offline);
// Blocking (the dispatcher runs it as a task); the flag is read once the measurement is done.
Reply remeasure_machine(llm::Engine& engine, const std::function<bool()>& offline);
Reply set_engine_mode(settings::EngineMode mode);

// What the placement needs of the documents, built once by the wiring and managed on the app.
struct PlacementHooks {
    // The size of a text request from its assembled prompt. Empty: the report's sizing over the
    // messages.
    std::function<routing::RequestSize(const std::vector<llm::ChatMessage>& messages,
                                       const skills::Request& request)>
        estimate_prompt;
    // The placement of a request on the captured files; none while no files are stored.
    // Empty: none stored.
    std::function<std::optional<routing::Placement>(const skills::Request& request,
                                                    const settings::Settings& settings)>
        place_files;
};

nlohmann::ordered_json engine_placement(const PlacementHooks& hooks,
                                        const std::optional<std::string>& skill,
                                        const std::optional<std::string>& text,
                                        std::optional<bool> entry, bool offline);
// The same with the engine's phase and the RAM figure given.
nlohmann::ordered_json engine_placement(const PlacementHooks& hooks,
                                        const std::optional<std::string>& skill,
                                        const std::optional<std::string>& text,
                                        std::optional<bool> entry, llm::EnginePhase phase,
                                        double ram_gb, bool offline);

}  // namespace lumova::commands
