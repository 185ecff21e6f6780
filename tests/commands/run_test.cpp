// The request runner with its engine step scripted: exact updates, replies and tracking calls.
#include "commands/run/run.hpp"

#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "settings/settings.hpp"

namespace run = lumova::commands::run;
namespace st = lumova::settings;
using lumova::test::Json;
using lumova::test::TempHome;

namespace {

using Attempt = std::expected<std::string, lumova::llm::RunFailure>;

// Scripts one request run: services() builds hooks that replay answers and record what the runner
// calls, and go() reads a request and runs it with them. The hooks capture this, so a Harness has
// to outlive them.
struct Harness {
    std::vector<std::string> sent;
    std::vector<Attempt> answers;
    // Index of the next scripted answer. It is read with at(), so a run that makes more attempts
    // than were scripted throws and fails its test instead of reading past the end.
    std::size_t next = 0;
    std::vector<std::string> outcomes;
    std::vector<std::pair<bool, std::string>> usage;
    int pending = 0, relances = 0;
    // Stays null until the runner starts action tracking, which is how a test tells that a turn
    // opened no context.
    std::shared_ptr<lumova::telemetry::ActionContext> context;

    run::RunHooks services() {
        run::RunHooks s;
        s.offline = [] { return false; };
        s.select.attempt = [this](lumova::llm::Engine&, const st::Settings&,
                                  const std::vector<lumova::llm::ChatMessage>&,
                                  const lumova::llm::ChatOptions&, bool remote, bool,
                                  const lumova::llm::RunSink& sink) {
            // Sent before the outcome is looked at, so a failed attempt still leaves one engine
            // message in sent.
            sink(lumova::llm::run_update::Engine{remote ? "remote" : "local"});
            auto a = answers.at(next++);
            // A successful answer goes out as a single delta holding the whole text; a failure
            // sends none.
            if (a) sink(lumova::llm::run_update::Delta{*a});
            return a;
        };
        s.select.start_probe = [] {};
        s.select.limits = [](const st::Settings&, bool local, const lumova::routing::RequestSize&) {
            return local ? 0 : 1;
        };
        // The context is shared with the runner, so the properties and engine marks it adds later
        // can be read from the harness. Skill and mission are set here; anything else in it, such
        // as position, comes from the run.
        s.start_action_tracking = [this](const std::string& label, std::string_view mission,
                                         std::optional<std::size_t>, bool,
                                         const std::optional<std::string>&) {
            context = std::make_shared<lumova::telemetry::ActionContext>();
            context->properties["skill"] = label;
            context->properties["mission"] = std::string(mission);
            return context;
        };
        s.set_pending_action = [this](auto, bool, bool, std::size_t, std::size_t) { ++pending; };
        // Outcomes add up in call order over every run made with the same harness.
        s.track_action_outcome = [this](auto, std::string_view o) { outcomes.emplace_back(o); };
        s.bump_relances = [this] { ++relances; };
        // Only the label is kept from the runner's arguments, so that is the part tests can
        // compare.
        s.record_usage = [this](bool, const std::string& label, std::optional<std::size_t>,
                                std::size_t) { usage.emplace_back(true, label); };
        return s;
    }
    // A request that cannot be read returns its error at once, before an engine is made or a hook
    // is called. The hooks come by value, so a test may change its own copy between two runs.
    lumova::commands::CommandResult go(const Json& request, run::RunHooks s) {
        auto r = run::read_request(request);
        if (!r) return std::unexpected(r.error());
        lumova::llm::Engine engine;
        // Each message arrives as serialized JSON text and is kept in order, so tests compare the
        // exact bytes a page would get.
        return run::run_request(
            engine, *r, [this](std::string m) { sent.push_back(m); }, s);
    }
};

// Call it after TempHome is built, since that points HOME and the XDG folders at the test's own
// directory. A failed ASSERT leaves this helper alone: the calling test is marked failed but runs
// on.
void remote_settings() {
    auto saved = st::update_settings([](st::Settings& s) {
        s.engine_mode = st::EngineMode::Remote;
        // The scripted attempt ignores the settings it is given, so it opens no connection to this
        // address.
        s.remote_url = "http://127.0.0.1:9";
        s.onboarded = false;  // the gate has its own test; the token is never stored
    });
    ASSERT_TRUE(saved) << saved.error();
}

}  // namespace

// A request may be an object or an array read by position. Three array elements are enough, two
// are refused and nine are too many for the eight fields. Numbers are held to their range:
// position 255 is read, 256 and -1 are not.
TEST(RunReaders, RequestAndMessageForms) {
    struct Case {
        const char* json;
        const char* error;  // empty: read
    };
    const Case cases[] = {
        {"{}", ""},
        {R"(["resumer","texte","consigne"])", ""},
        {R"(["resumer","texte"])", "invalid length 2, expected struct Request with 8 elements"},
        {R"([null,null,null,[],null,null,false,1,2])",
         "invalid length 9, expected fewer elements in array"},
        {R"({"history":[["user","bonjour"]]})", ""},
        {R"({"history":[["user"]]})", "invalid length 1, expected struct Message with 2 elements"},
        {R"({"history":null})", "invalid type: null, expected a sequence"},
        {R"({"history":[{"role":"user"}]})", "missing field `content`"},
        {R"({"entry":null})", "invalid type: null, expected a boolean"},
        {R"({"position":255})", ""},
        {R"({"position":256})", "invalid value: integer `256`, expected u8"},
        {R"({"position":-1})", "invalid value: integer `-1`, expected u8"},
        {R"("demande")", "invalid type: string \"demande\", expected struct Request"},
    };
    for (const auto& c : cases) {
        auto r = run::read_request(Json::parse(c.json));
        // An empty error text marks a case that must be read; any other text must match the
        // reader's error in full.
        if (*c.error == 0)
            EXPECT_TRUE(r.has_value()) << c.json << ": " << r.error();
        else {
            ASSERT_FALSE(r.has_value()) << c.json;
            EXPECT_EQ(r.error(), c.error) << c.json;
        }
    }
    // Checks the order in the short message form: the first element is the role, the second the
    // content.
    auto h = run::read_request(Json::parse(R"({"history":[["user","bonjour"]]})"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->history.at(0).role, "user");
    EXPECT_EQ(h->history.at(0).content, "bonjour");
}

TEST(RunRequest, CloudAnswerStreamsAndEndsWithDone) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    remote_settings();
    Harness h;
    // One scripted answer for one expected attempt; a retry would run past the list and throw.
    h.answers.push_back(Attempt{"Bonjour."});
    auto r = h.go(Json{{"consigne", "Dis bonjour"}, {"text", "bonjour"}, {"position", 12}},
                  h.services());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
    // The engine and delta messages start in the scripted attempt; the closing done is added by
    // the runner once the attempt has succeeded.
    EXPECT_EQ(h.sent, (std::vector<std::string>{R"({"type":"engine","kind":"remote"})",
                                                R"({"type":"delta","text":"Bonjour."})",
                                                R"({"type":"done"})"}));
    ASSERT_TRUE(h.context);
    // The request gave position 12, and the tracked value is 9.
    EXPECT_EQ(h.context->properties.at("position"), 9);
    EXPECT_EQ(h.context->properties.at("skill"), "demande_libre");
    EXPECT_EQ(h.context->engines(), 2);
    EXPECT_TRUE(h.context->first_answer().has_value());
    EXPECT_EQ(h.pending, 1);
    ASSERT_EQ(h.usage.size(), 1u);
    // The usage label is not the tracked skill: the same free request counts as "demande" here and
    // as "demande_libre" in the context.
    EXPECT_EQ(h.usage[0].second, "demande");
}

// Each block has its own harness. The error text is the command's reply, and no done message
// follows it.
TEST(RunRequest, FailuresReplyTheirTextAndSendNoClosingMessage) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    remote_settings();
    {
        Harness h;
        h.answers.push_back(std::unexpected(lumova::llm::RunFailure{
            {lumova::llm::ChatFailure::Kind::Failed, "Refusé par le modèle."}, false}));
        auto r = h.go(Json{{"consigne", "Dis bonjour"}, {"text", "bonjour"}}, h.services());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Refusé par le modèle.");
        EXPECT_EQ(h.sent, (std::vector<std::string>{R"({"type":"engine","kind":"remote"})"}));
        EXPECT_EQ(h.outcomes, (std::vector<std::string>{"erreur"}));
        EXPECT_EQ(h.pending, 0);
    }
    {
        // No answer is scripted, so an attempt would throw: an unknown skill has to be refused
        // before the engine step, which also leaves sent empty.
        Harness h;
        auto r = h.go(Json{{"skill", "inconnue"}, {"text", "bonjour"}}, h.services());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Skill inconnue : inconnue");
        EXPECT_TRUE(h.sent.empty());
    }
    {
        // Two runs share this harness, so the outcomes checked at the end cover both: "erreur" for
        // the missing files, then "annule" for the stop.
        Harness h;
        auto s = h.services();
        auto r = h.go(Json{{"entry", true}}, s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Les fichiers ne sont plus là : rappelle lumova dessus.");
        // Replaces the file step for the second run only. Its "Arrêté." comes back unchanged as
        // the reply but is tracked as a cancellation rather than an error.
        s.read_request_files =
            [](const lumova::llm::RunSink&, lumova::llm::Engine&, const st::Settings&,
               const lumova::skills::Request&,
               const lumova::skills::Skill*) -> std::expected<run::FilesAnswer, std::string> {
            return std::unexpected("Arrêté.");
        };
        r = h.go(Json{{"entry", true}}, s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Arrêté.");
        EXPECT_EQ(h.outcomes, (std::vector<std::string>{"erreur", "annule"}));
    }
}

TEST(RunRequest, FollowUpTurnOpensNoContext) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    remote_settings();
    Harness h;
    h.answers.push_back(Attempt{"Suite."});
    // History mixes both message forms. The first entry being an object also keeps the list an
    // array: two plain string pairs would become a JSON object under the library's initializer
    // rules.
    auto r = h.go(
        Json{{"consigne", "Et ensuite ?"},
             {"history", {{{"role", "user"}, {"content", "bonjour"}}, {"assistant", "Bonjour."}}}},
        h.services());
    ASSERT_TRUE(r) << r.error();
    // A turn with history is counted as a follow-up instead: one relance, no context and no usage
    // record.
    EXPECT_FALSE(h.context);
    EXPECT_EQ(h.relances, 1);
    EXPECT_TRUE(h.usage.empty());
}

// Walks one Settings value through the gate, each step building on the one before. Offline passes
// in every state tried, and a token of blanks counts as none.
TEST(AccountGate, OnlineOfflineAndUnknownToken) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    st::Settings s;
    s.onboarded = true;
    EXPECT_EQ(run::account_gate(s, false).value_or(""),
              "[account_required] Crée ton compte gratuit pour continuer avec lumova.");
    EXPECT_FALSE(run::account_gate(s, true).has_value());
    s.remote_token = "  \t";
    EXPECT_TRUE(run::account_gate(s, false).has_value());
    s.remote_token = "jeton";
    EXPECT_FALSE(run::account_gate(s, false).has_value());
    // The token is still "jeton" here, yet with this account set the online call is refused with
    // the keychain text instead of the account one.
    s.account = st::Account{"a@b.fr", "", true};
    EXPECT_EQ(run::account_gate(s, false).value_or(""),
              "Le trousseau de clés ne répond pas encore : réessaie dans un instant.");
    EXPECT_FALSE(run::account_gate(s, true).has_value());
}
