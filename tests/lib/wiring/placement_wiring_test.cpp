// The bar's placement answer is sized by the request runner's own estimate once the program is
// wired: a system prompt the local engine has not read yet counts as reading time, a warmed one
// does not, and a long text moves the request between the engines as the placement rules say.
#include <gtest/gtest.h>

#include <string>

#include "commands/engine_commands.hpp"
#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "lib/wire_requests.hpp"
#include "llm/engine/start.hpp"
#include "parts/tokens.hpp"
#include "settings/settings.hpp"
#include "skills/prompt.hpp"
#include "skills/writer_context.hpp"

namespace c = lumova::commands;
namespace st = lumova::settings;
using lumova::llm::EnginePhase;

namespace {

const std::string short_text = "Merci pour votre retour rapide, je vous envoie le devis demain.";

// A text of at least `tokens` tokens by the program's own count.
std::string text_of_tokens(std::uint32_t tokens) {
    std::string text;
    while (lumova::parts::tokens(text) < tokens)
        text += "Nous avons bien reçu votre commande et la livrerons la semaine prochaine. ";
    return text;
}

nlohmann::ordered_json placed(
    const std::string& text, double ram_gb,
    const c::PlacementHooks& hooks = lumova::lib::placement_hooks(lumova::shell::App{nullptr})) {
    return c::engine_placement(hooks, "corriger", text, false, EnginePhase::Ready, ram_gb, false);
}

struct Wired : ::testing::Test {
    lumova::test::TempHome home;
    lumova::i18n::testing::UiLanguageGuard french{"fr"};
    static void mode(st::EngineMode m) {
        ASSERT_TRUE(st::update_settings([m](st::Settings& s) {
            s.engine_mode = m;
            s.onboarded = false;
        }));
    }
};

}  // namespace

TEST_F(Wired, AnUnreadSystemPromptCountsUntilTheEngineHasReadIt) {
    mode(st::EngineMode::Local);
    const auto unwired = placed(short_text, 16.0, {});
    const auto cold = placed(short_text, 16.0);
    ASSERT_EQ(cold["kind"], "local") << cold.dump();
    ASSERT_TRUE(cold["localSeconds"].is_number()) << cold.dump();
    // The skill's instructions are still to be read by the engine: more seconds than the
    // message-only sizing gives.
    EXPECT_GT(cold["localSeconds"].get<unsigned>(), unwired["localSeconds"].get<unsigned>())
        << cold.dump() << " " << unwired.dump();

    // Once the engine has read that system prompt, only the request itself is left to read.
    lumova::skills::Request request;
    request.skill = "corriger";
    request.text = short_text;
    request.consigne = "…";
    // The local form: the one the placement sizes, as the run does.
    auto messages = lumova::skills::build_skill_prompt(request, true);
    ASSERT_TRUE(messages) << messages.error();
    lumova::llm::remember_warm_prompt(*messages);
    const auto warm = placed(short_text, 16.0);
    EXPECT_EQ(warm["localSeconds"], unwired["localSeconds"]) << warm.dump();
}

TEST_F(Wired, ALongTextMovesTheRequestAsTheRulesSay) {
    // The reworked text comes back whole: about 5,000 tokens out is beyond the cloud's answer
    // limit, and prompt plus answer fit the local context of 16 GiB but not of 8 GiB.
    const std::string long_text = text_of_tokens(5000);
    struct Case {
        const char* name;
        st::EngineMode mode;
        const std::string* text;
        double ram;
        const char* kind;
        const char* reason;  // empty: not checked
    };
    const Case cases[] = {
        {"auto, short: the cloud while the speed is measured", st::EngineMode::Auto, &short_text,
         16.0, "remote",
         "IA cloud, en France (Paris) : lumova mesure encore la vitesse de ce poste. Rien "
         "n'est conservé."},
        {"auto, long: beyond the cloud, on this computer", st::EngineMode::Auto, &long_text, 16.0,
         "local", "Sur cet ordinateur : le texte ne quitte pas le poste."},
        {"auto, long, 8 GiB: nowhere", st::EngineMode::Auto, &long_text, 8.0, "unavailable",
         "Ce texte est trop long pour être traité d'un coup : sélectionnes-en une partie."},
        {"local, short, 8 GiB", st::EngineMode::Local, &short_text, 8.0, "local", ""},
        {"local, long, 8 GiB: too long here", st::EngineMode::Local, &long_text, 8.0, "unavailable",
         "Ce texte est trop long pour l'IA locale de cet ordinateur. Sélectionnes-en une partie, "
         "ou passe en mode automatique dans les réglages."},
        {"remote, long: too long for the cloud", st::EngineMode::Remote, &long_text, 16.0,
         "unavailable",
         "Ce texte est trop long pour être traité d'un coup : sélectionnes-en une partie."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        mode(k.mode);
        const auto p = placed(*k.text, k.ram);
        EXPECT_EQ(p["kind"], k.kind) << p.dump();
        if (*k.reason) EXPECT_EQ(p["reason"], k.reason) << p.dump();
    }
}
