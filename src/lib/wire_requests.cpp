// The placement of a bar request is sized as the run sizes it (the request's estimate over the
// assembled prompt), and a request on the captured files is placed by the documents' own rule.
#include "lib/wire_requests.hpp"

#include "documents_reading/inputs.hpp"
#include "inputs/store.hpp"
#include "lib/wire_connectivity.hpp"
#include "llm/engine/engine.hpp"
#include "routing/request_call.hpp"
#include "skills/registry.hpp"

namespace lumova::lib {

commands::PlacementHooks placement_hooks(const shell::App& app) {
    commands::PlacementHooks h;
    h.estimate_prompt = [](const std::vector<llm::ChatMessage>& messages,
                           const skills::Request& request) {
        const auto list = skills::load_skills();
        const skills::Skill* skill =
            request.skill ? skills::find_skill(*list, *request.skill) : nullptr;
        return routing::estimate_prompt_tokens(request, skill, messages);
    };
    h.place_files = [offline = offline_check(app)](
                        const skills::Request& request,
                        const settings::Settings& s) -> std::optional<routing::Placement> {
        auto stored = inputs::get_inputs();
        std::optional<std::vector<documents::CapturedFile>> files;
        if (stored) files = std::move(stored->files);
        return documents::place_files(files, request, s,
                                      {llm::current_phase(), llm::ensure_ram_gb(), offline()});
    };
    return h;
}

}  // namespace lumova::lib
