#pragma once
// What a model call for a request is expected to cost, and the options it is made with.
#include <vector>

#include "llm_wire/chat.hpp"
#include "routing/placement.hpp"
#include "skills/request.hpp"

namespace lumova::documents {

// Tokens of the prompt (every message + 8), the new ones (system prompts the local server already
// holds left out) and the expected answer; parts 0.
routing::RequestSize estimate_prompt_tokens(const skills::Request& request,
                                            const std::vector<skills::Message>& messages);

// Temperature, answer length and thinking for a call on the local engine or the cloud.
llm::ChatOptions choose_generation_options(const skills::Request& request, bool local);

}  // namespace lumova::documents
