/*
 * Reports on the local engine, removes and restores it, and tells the page where a request would
 * run. Removal and restoration keep three things in step: the server, the model files and the
 * local_removed setting. The placement preview combines the saved settings, the skill's own mode,
 * the prompt's estimated size, the engine's phase, the memory and the network state, without
 * running the request. Overloads that take the memory or phase as parameters do the work, and the
 * shorter ones fill those in from the machine.
 */
#include "commands/engine_commands.hpp"

#include <cmath>
#include <filesystem>

#include "i18n/translate.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/machine_report.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "llm/server/server.hpp"
#include "routing/machine_report.hpp"
#include "settings/settings.hpp"
#include "skills/prompt.hpp"

namespace lumova::commands {

namespace {

using J = nlohmann::ordered_json;

std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }

}  // namespace

// Goes through the engine layer's own serialized text, so the page sees exactly that form;
// ordered_json keeps its keys in the same order.
J engine_status(llm::Engine& engine) {
    return J::parse(llm::serialize_engine_status(llm::current_engine_status(engine)));
}

J engine_prepare(llm::Engine& engine) {
    llm::spawn_engine_start(engine);
    return nullptr;
}

Reply remove_local_ai(llm::Engine& engine) {
    // Held for the whole removal, so no start runs between the stop and the saved mark.
    if (engine.starting.exchange(true))
        return std::unexpected(tr("L'IA locale s'installe : attends la fin du téléchargement."));
    // Declared only after the claim succeeded, so the refusal above never clears a flag that
    // someone else holds. From here each return, early or not, releases it.
    struct Release {
        llm::Engine& e;
        ~Release() { e.starting.store(false); }
    } release{engine};
    // The server goes first, so it is no longer using the model files when they are deleted.
    llm::stop_engine_server(engine);
    auto dir = llm::get_models_dir();
    if (!dir) return std::unexpected(dir.error());
    const auto files = llm::active_model_files();
    std::error_code ec;
    // With no models directory there is nothing to delete, but the status and the saved mark below
    // are still set.
    if (std::filesystem::exists(*dir, ec)) {
        std::filesystem::remove_all(*dir, ec);
        if (ec) {
            const std::string text = ec.message();
            // Whatever remains, nothing runs any more: say so in the status.
            if (!llm::path_exists(*dir / files.main.name))
                llm::set_engine_status(engine, llm::EngineStatus::missing(files.main.size));
            else
                llm::set_engine_status(engine, llm::EngineStatus::error(text));
            return std::unexpected(text);
        }
    }
    llm::set_engine_status(engine, llm::EngineStatus::missing(files.main.size));
    // Saved last: when the deletion fails, the function has already returned and local_removed
    // keeps its earlier value.
    auto saved = settings::update_settings([](settings::Settings& s) { s.local_removed = true; });
    if (!saved) return std::unexpected(saved.error());
    return J(nullptr);
}

// The mark is cleared before the start is launched; if it cannot be saved, no start happens and
// the page gets the error.
Reply restore_local_ai(llm::Engine& engine) {
    auto saved = settings::update_settings([](settings::Settings& s) { s.local_removed = false; });
    if (!saved) return std::unexpected(saved.error());
    llm::spawn_engine_start(engine);
    return J(nullptr);
}

J local_ai_size() {
    auto dir = llm::get_models_dir();
    if (!dir) return 0;
    return llm::get_dir_size(*dir);
}

J machine_info() { return machine_info(llm::ensure_ram_gb()); }

// Local use is allowed from 7 GB and automatic from 12 GB, or from 7 GB once a trusted speed is
// known. With 8 GB and no speed, localAllowed is true and autoLocal false; a known speed makes
// both true. The tests use the unrounded memory, so 6.96 is shown as 7.0 yet not allowed.
J machine_info(double ram_gb) {
    const auto s = settings::load_settings();
    const auto known = routing::trusted_local_speed(s);
    J j = J::object();
    j["ramGb"] = routing::round_one_decimal(ram_gb);
    j["localAllowed"] = ram_gb >= 7.0;
    j["localInstalled"] = !s.local_removed;
    j["autoLocal"] = ram_gb >= 12.0 || (ram_gb >= 7.0 && known.has_value());
    if (known)
        j["localSpeed"] = static_cast<std::uint64_t>(std::round(known->tokens_per_second));
    else
        j["localSpeed"] = nullptr;
    j["localModel"] = "Gemma 4 E2B";
    return j;
}

J machine_report(bool offline) {
    return routing::serialize_machine_report(
        routing::build_machine_report(settings::load_settings(), llm::ensure_ram_gb(), offline));
}

Reply remeasure_machine(llm::Engine& engine, const std::function<bool()>& offline) {
    auto measured = llm::remeasure_machine(engine);
    if (!measured) return std::unexpected(measured.error());
    // The network is asked about after the measurement, so the report reflects the state at its
    // end. An unset function counts as online.
    return machine_report(offline && offline());
}

Reply set_engine_mode(settings::EngineMode mode) {
    auto saved = settings::update_settings([mode](settings::Settings& s) { s.engine_mode = mode; });
    if (!saved) return std::unexpected(saved.error());
    return J(nullptr);
}

J engine_placement(const PlacementHooks& hooks, const std::optional<std::string>& skill,
                   const std::optional<std::string>& text, std::optional<bool> entry,
                   bool offline) {
    return engine_placement(hooks, skill, text, entry, llm::current_phase(), llm::ensure_ram_gb(),
                            offline);
}

J engine_placement(const PlacementHooks& hooks, const std::optional<std::string>& skill,
                   const std::optional<std::string>& text, std::optional<bool> entry,
                   llm::EnginePhase phase, double ram_gb, bool offline) {
    skills::Request request;
    request.skill = skill;
    request.text = text;
    request.entry = entry.value_or(false);
    request.consigne = "…";
    const auto loaded = settings::load_settings();
    // The skill's own mode is laid over a loaded copy; nothing is saved by a preview.
    const auto s = routing::apply_skill_mode(
        loaded, skill ? std::optional<std::string_view>(*skill) : std::nullopt);
    // Captured files take their own path and are never sized here. An unset hook and a hook that
    // finds no placement both end in the message that the files are gone.
    if (request.entry) {
        std::optional<routing::Placement> placed;
        if (hooks.place_files) placed = hooks.place_files(request, s);
        if (!placed)
            placed = routing::unavailable_placement(
                tr("Les fichiers ne sont plus là : rappelle lumova dessus."));
        return routing::placement_json(*placed);
    }
    // Keeps its default value when no prompt can be built, and the placement is still decided with
    // it.
    routing::RequestSize size;
    // Sized on the local form, as the run sizes it before it places the request.
    if (auto messages = skills::build_skill_prompt(request, true)) {
        size = hooks.estimate_prompt
                   ? hooks.estimate_prompt(*messages, request)
                   : routing::size_of_messages(
                         *messages, skill ? std::optional<std::string_view>(*skill) : std::nullopt,
                         text.value_or(std::string()));
    }
    const bool prefers = routing::prefers_remote_engine(
        skill ? std::optional<std::string_view>(*skill) : std::nullopt,
        text ? std::optional<std::string_view>(*text) : std::nullopt);
    // Applied on top of the skill's mode, so decide_placement works from settings already adjusted
    // to the network state and the memory.
    const auto forced = routing::apply_forced_engine_mode(s, offline, ram_gb);
    return routing::placement_json(
        routing::decide_placement(forced, prefers, size, phase, ram_gb, offline));
}

}  // namespace lumova::commands
