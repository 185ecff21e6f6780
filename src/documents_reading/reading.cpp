/*
 * Works out the size of a model call and its options from a request and its messages. Both
 * functions look the skill up in the registry by the request's id; a missing or unknown id counts
 * as no skill. Sums run on 64 bits and are narrowed at the end.
 */
#include "documents_reading/reading.hpp"

#include <limits>

#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "parts/tokens.hpp"
#include "skills/registry.hpp"
#include "util/text.hpp"

namespace lumova::documents {

namespace {

// Stops at the maximum instead of wrapping: 4294967296 gives 4294967295, not 0.
std::uint32_t clamp32(std::uint64_t n) {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

}  // namespace

routing::RequestSize estimate_prompt_tokens(const skills::Request& request,
                                            const std::vector<skills::Message>& messages) {
    const auto list = skills::load_skills();
    const skills::Skill* skill =
        request.skill ? skills::find_skill(*list, *request.skill) : nullptr;
    const std::uint64_t extra = skill && skill->local_thinking ? 600 : 0;

    std::uint64_t prompt = 0, fresh = 0;
    {
        auto warm = llm::lock_warm_prompts();
        for (const auto& m : messages) {
            const std::uint64_t t = parts::tokens(m.content) + 8u;
            prompt += t;
            // A warm system prompt fills the context but is not read again: 900 warm tokens and a
            // user message of 100 give 1016 of context and 108 to read.
            if (m.role == "system" && warm->contains(llm::warm_prompt_hash(m.content))) continue;
            fresh += t;
        }
    }
    routing::RequestSize size;
    size.context_tokens = clamp32(prompt);
    size.read_tokens = clamp32(fresh);
    std::uint64_t expected = 300;
    if (request.text && !util::is_blank(*request.text)) {
        const std::uint32_t t = parts::tokens(*request.text);
        // A skill that writes no new text is expected to answer at the length of its input.
        if (skill && !skill->new_text)
            expected = t;
        else
            expected = routing::estimate_output_tokens(
                skill ? std::optional<std::string_view>(skill->name) : std::nullopt, t);
        size.characters = clamp32(util::scalar_count(*request.text));
    }
    size.output_tokens = clamp32(extra + expected);
    size.parts = 0;
    return size;
}

llm::ChatOptions choose_generation_options(const skills::Request& request, bool local) {
    const auto list = skills::load_skills();
    const skills::Skill* skill =
        request.skill ? skills::find_skill(*list, *request.skill) : nullptr;
    llm::ChatOptions o;
    // The local temperature goes before the general one, and show_diff decides only when neither
    // is set.
    if (!skill)
        o.temperature = 0.3f;
    else if (local && skill->local_temperature)
        o.temperature = *skill->local_temperature;
    else if (skill->temperature)
        o.temperature = *skill->temperature;
    else
        o.temperature = skill->show_diff ? 0.0f : 0.3f;
    const std::uint64_t chars = request.text ? util::scalar_count(*request.text) : 0;
    // 1000 characters allow 1012 tokens; without text, 512.
    o.max_tokens = clamp32(chars / 2 + 512);
    o.think = local && skill && skill->local_thinking;
    return o;
}

}  // namespace lumova::documents
