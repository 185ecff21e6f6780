/*
 * Checks the sizing of a request and the choice of its generation options against fixed expected
 * numbers. Each table row builds a request, looks its skill id up in one shared registry and
 * passes both on, so an unknown id reaches the code under test as a null skill. The size test also
 * edits the shared set of warm prompts and empties it again before its table runs.
 */
#include "routing/request_call.hpp"

#include <gtest/gtest.h>

#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "skills/registry.hpp"

namespace lumova::routing {
namespace {

skills::Request request_of(std::optional<std::string> skill, std::optional<std::string> text) {
    skills::Request r;
    r.skill = std::move(skill);
    r.text = std::move(text);
    return r;
}

// The skill a request resolves to (none for an unknown id), as the run finds it.
const skills::Skill* skill_of(const std::optional<std::string>& id) {
    // Static because the skill is handed back as a bare pointer: the registry has to outlive this
    // call, and later rows reuse the same load.
    static const skills::SkillListHandle registry = skills::load_skills();
    return id ? skills::find_skill(*registry, *id) : nullptr;
}

TEST(EstimatePromptTokens, PromptNewAndExpectedAnswer) {
    const std::string system(1800, 's');
    const std::vector<skills::Message> messages{{"system", system, {}},
                                                {"user", std::string(400, 'u'), {}}};
    auto size = estimate_prompt_tokens(request_of(std::nullopt, std::nullopt), nullptr, messages);
    EXPECT_EQ(size.context_tokens, 628u);
    EXPECT_EQ(size.read_tokens, 628u);
    EXPECT_EQ(size.output_tokens, 300u);
    EXPECT_EQ(size.characters, 0u);
    EXPECT_EQ(size.parts, 0u);
    {
        // The block ends the handle's life before the next estimate, which consults the same set.
        // With the system prompt marked warm, read tokens fall from 628 to 120 while the context
        // still counts all 628.
        auto warm = llm::lock_warm_prompts();
        warm->insert(llm::warm_prompt_hash(system));
    }
    size = estimate_prompt_tokens(request_of(std::nullopt, std::nullopt), nullptr, messages);
    EXPECT_EQ(size.context_tokens, 628u);
    EXPECT_EQ(size.read_tokens, 120u);
    {
        auto warm = llm::lock_warm_prompts();
        warm->clear();
    }

    struct Case {
        std::optional<std::string> skill;
        std::string text;
        std::uint32_t output;
        std::uint32_t characters;
    };
    const std::string text360(360, 'a');
    // The same 360 characters give 85 to 685 output tokens depending on the skill. Whitespace
    // alone counts as 0 characters and gets the 300 of a request without text; the unknown id gets
    // 160, as no skill does.
    const Case cases[] = {
        {std::nullopt, text360, 160, 360}, {"resumer", text360, 85, 360},
        {"corriger", text360, 100, 360},   {"comparer", text360, 685, 360},
        {std::nullopt, "  \n ", 300, 0},   {"inconnue", text360, 160, 360},
    };
    for (const auto& c : cases) {
        auto s = estimate_prompt_tokens(request_of(c.skill, c.text), skill_of(c.skill), {});
        EXPECT_EQ(s.output_tokens, c.output) << c.skill.value_or("-");
        EXPECT_EQ(s.characters, c.characters) << c.skill.value_or("-");
    }
}

TEST(ChooseGenerationOptions, TemperatureLengthThinking) {
    struct Case {
        std::optional<std::string> skill;
        std::optional<std::string> text;
        bool local;
        float temperature;
        std::uint32_t max_tokens;
        bool think;
    };
    // A temperature of -1 marks a row whose temperature is not compared. The comparer rows differ
    // only in local, and thinking is on just for the local one.
    const Case cases[] = {
        {"corriger", std::nullopt, false, 0.0f, 512, false},
        {"reformuler", std::nullopt, false, 0.3f, 512, false},
        {std::nullopt, std::string(1001, 'é'), true, 0.3f, 1012, false},
        {"comparer", std::nullopt, true, -1, 512, true},
        {"comparer", std::nullopt, false, -1, 512, false},
    };
    for (const auto& c : cases) {
        auto o = choose_generation_options(request_of(c.skill, c.text), skill_of(c.skill), c.local);
        if (c.temperature >= 0)
            EXPECT_FLOAT_EQ(o.temperature, c.temperature) << c.skill.value_or("-");
        EXPECT_EQ(o.max_tokens, c.max_tokens) << c.skill.value_or("-");
        EXPECT_EQ(o.think, c.think) << c.skill.value_or("-");
        EXPECT_FALSE(o.response_schema.has_value());
    }
}

}  // namespace
}  // namespace lumova::routing
