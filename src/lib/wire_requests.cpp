// The engine placement of a bar request is sized as the run sizes it: the documents' estimate
// over the assembled prompt.
#include "commands/engine_commands.hpp"
#include "documents/reading.hpp"
#include "lib/wire.hpp"

namespace lumova::lib {

void wire_requests() {
    commands::set_prompt_estimator(
        [](const std::vector<llm::ChatMessage>& messages, const skills::Request& request) {
            return documents::estimate_prompt_tokens(request, messages);
        });
}

}  // namespace lumova::lib
