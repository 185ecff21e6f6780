/*
 * Works out how large a request's model call will be and which options it gets. The size is a
 * RequestSize, the form the placement functions take, while the options need the engine already
 * chosen. Both accept a null skill; the size also depends on the warm prompts held at that moment.
 */
#include "routing/request_call.hpp"

#include <limits>

#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "parts/tokens.hpp"
#include "util/text.hpp"

namespace lumova::routing {

namespace {

// Saturates instead of wrapping, so a huge sum can't come out as a small size.
std::uint32_t clamp32(std::uint64_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

}  // namespace

RequestSize estimate_prompt_tokens(const skills::Request& request, const skills::Skill* skill,
                                   const std::vector<skills::Message>& messages) {
    const std::uint64_t extra = skill && skill->local_thinking ? 600 : 0;

    std::uint64_t prompt = 0, fresh = 0;
    {
        // One lock covers the whole loop, so every system message is checked against the same set
        // of warm prompts.
        auto warm = llm::lock_warm_prompts();
        for (const auto& m : messages) {
            const std::uint64_t t = parts::tokens(m.content) + 8u;
            prompt += t;
            if (m.role == "system" && warm->contains(llm::warm_prompt_hash(m.content))) continue;
            fresh += t;
        }
    }
    RequestSize size;
    size.context_tokens = clamp32(prompt);
    size.read_tokens = clamp32(fresh);
    std::uint64_t expected = 300;
    if (request.text && !util::is_blank(*request.text)) {
        const std::uint32_t t = parts::tokens(*request.text);
        // With a skill whose new_text is false, the answer is taken to be as long as the text: 100
        // tokens give 100, or 700 once local_thinking adds its 600.
        expected = skill && !skill->new_text ? t : estimate_output_tokens(skill, t);
        size.characters = clamp32(util::scalar_count(*request.text));
    }
    size.output_tokens = clamp32(extra + expected);
    size.parts = 0;
    return size;
}

llm::ChatOptions choose_generation_options(const skills::Request& request,
                                           const skills::Skill* skill, bool local) {
    llm::ChatOptions o;
    if (!skill)
        o.temperature = 0.3f;
    else if (local && skill->local_temperature)
        o.temperature = *skill->local_temperature;
    else if (skill->temperature)
        o.temperature = *skill->temperature;
    else
        o.temperature = skill->show_diff ? 0.0f : 0.3f;
    const std::uint64_t chars = request.text ? util::scalar_count(*request.text) : 0;
    // Half a token per character plus a fixed reserve: 1000 characters allow 1012 tokens, no text
    // allows 512.
    o.max_tokens = clamp32(chars / 2 + 512);
    o.think = local && skill && skill->local_thinking;
    return o;
}

}  // namespace lumova::routing
