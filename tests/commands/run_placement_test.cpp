// The bar's placement of a text request against the run of the same request: for each skill and
// size, the estimate the run hands to the engine step gives the placement the bar shows, and the
// engine the run picks is the one the bar named.
#include <gtest/gtest.h>

#include "commands/engine_commands.hpp"
#include "commands/run/run.hpp"
#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "routing/placement.hpp"
#include "routing/request_call.hpp"
#include "settings/settings.hpp"
#include "skills/registry.hpp"

namespace c = lumova::commands;
namespace run = lumova::commands::run;
namespace llm = lumova::llm;
namespace routing = lumova::routing;
namespace st = lumova::settings;
using lumova::test::Json;
using lumova::test::TempHome;

namespace {

struct RunSeen {
    routing::RequestSize estimate{};
    bool remote = false;
};

RunSeen run_of(const Json& request) {
    auto r = run::read_request(request);
    EXPECT_TRUE(r);
    RunSeen seen;
    run::RunHooks hooks;
    hooks.offline = [] { return false; };
    hooks.select.limits = [&](const st::Settings& s, bool local_asked,
                              const routing::RequestSize& size) {
        seen.estimate = size;
        return routing::check_engine_limits(s, local_asked, size);
    };
    hooks.select.attempt = [&](llm::Engine&, const st::Settings&, const auto&, const auto&,
                               bool remote, bool,
                               const llm::RunSink&) -> std::expected<std::string, llm::RunFailure> {
        seen.remote = remote;
        return std::string("Bonjour.");
    };
    llm::Engine engine;
    auto reply = run::run_request(
        engine, *r, [](std::string) {}, hooks);
    EXPECT_TRUE(reply) << reply.error();
    return seen;
}

std::string words(std::size_t characters) {
    const std::string sentence = "Merci pour votre message, nous revenons vers vous très vite. ";
    std::string out;
    while (out.size() < characters) out += sentence;
    out.resize(characters);
    return out;
}

}  // namespace

TEST(PlacementOfATextRequest, EqualsWhatTheRunOfThatRequestDecides) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french{"fr"};
    ::setenv("LUMOVA_API_URL", "http://127.0.0.1:9/v1", 1);
    ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
    // A measured machine, the engine ready: short texts stay here, long ones go to the cloud.
    std::vector<st::SpeedSample> samples;
    for (std::size_t i = 0; i < llm::min_speed_samples; ++i)
        samples.push_back({20.0, 300.0, std::nullopt, 1000 + i});
    auto speed = llm::rebuild_local_speed(samples, 2000);
    ASSERT_TRUE(speed);
    ASSERT_TRUE(st::update_settings([&](st::Settings& s) {
        s.engine_mode = st::EngineMode::Auto;
        s.onboarded = false;
        s.local_speed = *speed;
    }));
    llm::set_phase(llm::EnginePhase::Ready);
    // Warmed up as a start leaves it: the server holds every skill's local system prompt.
    for (const auto& prompt : llm::build_warm_prompts()) llm::remember_warm_prompt(prompt);
    c::PlacementHooks hooks;
    hooks.estimate_prompt = [](const auto& messages, const auto& request) {
        const auto skill = lumova::skills::find_skill(*request.skill);
        return lumova::routing::estimate_prompt_tokens(request, skill ? &*skill : nullptr,
                                                       messages);
    };

    const std::pair<const char*, std::size_t> cases[] = {
        {"rediger", 400},   {"rediger", 40},   {"corriger", 60},    {"corriger", 400},
        {"corriger", 3000}, {"traduire", 120}, {"reformuler", 400}, {"mettre-au-propre", 400},
        {"resumer", 2000},  {"repondre", 400}, {"expliquer", 200},
    };
    std::size_t local = 0;
    for (const auto& [skill, size] : cases) {
        SCOPED_TRACE(std::string(skill) + " on " + std::to_string(size) + " characters");
        const std::string text = words(size);
        // The bar's placement request always carries the instruction "…".
        const RunSeen seen = run_of(Json{{"skill", skill}, {"text", text}, {"consigne", "…"}});
        const double ram = llm::ensure_ram_gb();
        const auto placed =
            c::engine_placement(hooks, skill, text, false, llm::EnginePhase::Ready, ram, false);
        const auto s = routing::apply_forced_engine_mode(
            routing::apply_skill_mode(st::load_settings(), std::string_view(skill)), false, ram);
        const bool prefers = routing::prefers_remote_engine(std::string_view(skill), text);
        EXPECT_EQ(placed.dump(), routing::placement_json(
                                     routing::decide_placement(s, prefers, seen.estimate,
                                                               llm::EnginePhase::Ready, ram, false))
                                     .dump());
        EXPECT_EQ(placed["kind"], seen.remote ? "remote" : "local");
        if (!seen.remote) ++local;
    }
    // The table crosses both sides (a machine too small for the local engine has only one).
    if (llm::ensure_ram_gb() >= 7.0) EXPECT_GT(local, 0u);
    EXPECT_LT(local, std::size(cases));
    ::unsetenv("LUMOVA_API_URL");
    ::unsetenv("LUMOVA_API_TOKEN");
}
