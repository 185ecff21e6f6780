#pragma once
// What the model call of a request is expected to cost, and the options it is made with: the bar's
// requests, with or without files. The skill is the one the request resolved (none for a free
// request or an unknown id).
#include <vector>

#include "llm_wire/chat.hpp"
#include "routing/placement.hpp"
#include "skills/request.hpp"
#include "skills/skill.hpp"

namespace lumova::routing {

// Tokens of the prompt (every message + 8), the new ones (system prompts the local server already
// holds left out) and the expected answer; parts 0.
RequestSize estimate_prompt_tokens(const skills::Request& request, const skills::Skill* skill,
                                   const std::vector<skills::Message>& messages);

// Temperature, answer length and thinking for a call on the local engine or the cloud.
llm::ChatOptions choose_generation_options(const skills::Request& request,
                                           const skills::Skill* skill, bool local);

}  // namespace lumova::routing
