// The request runner against the cloud stand-in over loopback, with the real engine step: exact
// updates, the body and credential the cloud receives, refusals and cut streams, a cloud that is
// down, and several runs at once.
#include <gtest/gtest.h>

#include <thread>

#include "commands/run/run.hpp"
#include "commands/support.hpp"
#include "connectivity/connectivity.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "i18n/ui_language_guard.hpp"
#include "llm_wire/chat.hpp"
#include "routing/request_call.hpp"
#include "settings/settings.hpp"
#include "skills/prompt.hpp"
#include "skills/writer_context.hpp"

namespace run = lumova::commands::run;
namespace st = lumova::settings;
using lumova::test::Json;
using lumova::test::TempHome;

namespace {

struct Cloud {
    // Declared first, so the home is in place before the constructor saves settings and goes away
    // after the cloud has.
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french{"fr"};
    lumova::fakes::FakeCloud cloud;
    // The runs' own: their probes reach no other test.
    std::shared_ptr<lumova::connectivity::Connectivity> connectivity =
        std::make_shared<lumova::connectivity::Connectivity>(lumova::connectivity::Reporting{});

    explicit Cloud(std::string token = "jeton") {
        // Loopback addresses and tokens only come from the environment.
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        // Unset and not left alone, since a token inherited from the shell would otherwise be
        // there in the test that wants none.
        if (token.empty())
            ::unsetenv("LUMOVA_API_TOKEN");
        else
            ::setenv("LUMOVA_API_TOKEN", token.c_str(), 1);
        auto saved = st::update_settings([&](st::Settings& s) {
            s.engine_mode = st::EngineMode::Remote;
            s.onboarded = false;
        });
        EXPECT_TRUE(saved);
    }
    // Runs before the members are destroyed, so the variables stop naming the cloud's address
    // before the cloud goes. They are unset and not put back to earlier values, so a test that
    // needs them must set its own.
    ~Cloud() {
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
    }
    // One run; every update it sent, and its reply.
    std::pair<std::vector<std::string>, lumova::commands::CommandResult> go(const Json& request) {
        auto r = run::read_request(request);
        EXPECT_TRUE(r);
        run::RunHooks s;
        // Fixed to online, so a run tries the cloud whatever an earlier probe found.
        s.offline = [] { return false; };
        s.select.start_probe = [c = connectivity] { c->start_connectivity_probe(); };
        std::vector<std::string> sent;
        // The lock lets updates come from any thread. It is not taken for the return below, which
        // relies on the run sending nothing once it has replied.
        std::mutex m;
        lumova::llm::Engine engine;
        auto reply = run::run_request(
            engine, *r,
            [&](std::string u) {
                std::lock_guard lock(m);
                sent.push_back(std::move(u));
            },
            s);
        return {sent, reply};
    }
};

const Json hello{{"consigne", "Dis bonjour"}, {"text", "bonjour"}};

}  // namespace

TEST(RunOverCloud, StreamsTheCloudPromptWithItsCredential) {
    Cloud c;
    c.cloud.set("chat.auth", "jeton");
    c.cloud.set("chat.deltas", R"(["Bon","jour","."])");
    auto [sent, reply] = c.go(hello);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"({"type":"engine","kind":"remote"})", R"({"type":"delta","text":"Bon"})",
                        R"({"type":"delta","text":"jour"})", R"({"type":"delta","text":"."})",
                        R"({"type":"done"})"}));
    const auto requests = c.cloud.requests();
    ASSERT_EQ(c.cloud.count("/v1/chat/completions"), 1u);
    // The chat call is taken to be the last request received. The reference points into the local
    // copy, which must outlive it.
    const auto& chat = requests.back();
    EXPECT_EQ(chat.header("Authorization"), "Bearer jeton");
    // The body is the cloud form of the prompt, byte for byte.
    auto request = *run::read_request(hello);
    // The run adds the writer context to the request it was given, so the rebuilt prompt needs it
    // too or the bodies differ.
    request.writer = lumova::skills::load_writer_context();
    const auto messages = *lumova::skills::build_skill_prompt(request, false);
    const auto options = lumova::routing::choose_generation_options(request, nullptr, false);
    EXPECT_EQ(chat.body, lumova::llm::build_chat_body(true, messages, options, true).dump());
}

TEST(RunOverCloud, InstallationCredentialWithoutToken) {
    Cloud c("");
    const std::string id = st::load_settings().install_id;
    ASSERT_FALSE(id.empty());
    c.cloud.set("chat.auth", "install:" + id);
    auto [sent, reply] = c.go(hello);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(c.cloud.requests().back().header("x-lumova-install"), id);
    EXPECT_EQ(sent.back(), R"({"type":"done"})");
}

TEST(RunOverCloud, RefusalsAndCutStreamsEndTheRun) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> keys;
        std::size_t deltas;
        const char* error_start;
    };
    // The first row makes the cloud expect autre while the fixture sends jeton. The last one
    // scripts five pieces and breaks after three, so four updates arrive: the engine line, then a,
    // b and c.
    const Case cases[] = {
        {"wrong credential", {{"chat.auth", "autre"}}, 0, "[unauthorized] Jeton refusé"},
        {"refusal with its text",
         {{"chat.status", "500"}, {"chat.body", R"({"error":{"message":"Quota dépassé"}})"}},
         0,
         "Quota dépassé"},
        {"cut after three pieces",
         {{"chat.deltas", R"(["a","b","c","d","e"])"}, {"chat.break_after", "3"}},
         3,
         "Réponse interrompue : "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh cloud for each row: keys set for one would still apply to the next, and the
        // request count would add up.
        Cloud c;
        for (const auto& [key, value] : k.keys) c.cloud.set(key, value);
        auto [sent, reply] = c.go(hello);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(k.error_start)) << reply.error();
        ASSERT_EQ(sent.size(), 1 + k.deltas);
        EXPECT_EQ(sent.front(), R"({"type":"engine","kind":"remote"})");
        for (const auto& u : sent) EXPECT_EQ(u.find(R"("done")"), std::string::npos);
        EXPECT_EQ(c.cloud.count("/v1/chat/completions"), 1u);
    }
}

TEST(RunOverCloud, PerRequestScriptsInOrder) {
    Cloud c;
    c.cloud.set(
        "chat.script",
        R"([{"deltas":["un"]},{"status":429,"body":{"error":{"message":"Trop"}}},{"deltas":["trois"]}])");
    // Each request takes the next entry of the script, so the order of these calls matters. Index
    // 1 skips the engine line.
    EXPECT_EQ(c.go(hello).first.at(1), R"({"type":"delta","text":"un"})");
    EXPECT_EQ(c.go(hello).second.error(), "Trop");
    EXPECT_EQ(c.go(hello).first.at(1), R"({"type":"delta","text":"trois"})");
}

TEST(RunOverCloud, SeveralRunsAtOnceKeepTheirOwnMessages) {
    Cloud c;
    c.cloud.set("chat.deltas", R"(["a","b","c","d","e","f"])");
    // Spacing the pieces out gives the streams time to overlap.
    c.cloud.set("chat.pace_ms", "5");
    constexpr int runs = 4;
    // Sized before the threads start: each one writes just its own element, so no lock is needed
    // and nothing moves in memory.
    std::vector<std::pair<std::vector<std::string>, lumova::commands::CommandResult>> out(runs);
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i) threads.emplace_back([&, i] { out[i] = c.go(hello); });
    for (auto& t : threads) t.join();
    for (const auto& [sent, reply] : out) {
        ASSERT_TRUE(reply) << reply.error();
        // One engine line, six deltas and done make eight, so the deltas sit at 1 to 6.
        ASSERT_EQ(sent.size(), 8u);
        EXPECT_EQ(sent[1], R"({"type":"delta","text":"a"})");
        EXPECT_EQ(sent[6], R"({"type":"delta","text":"f"})");
        EXPECT_EQ(sent[7], R"({"type":"done"})");
    }
    EXPECT_EQ(c.cloud.count("/v1/chat/completions"), static_cast<std::size_t>(runs));
}

// The probe it starts finds the cloud down: the runs' object goes offline.
TEST(RunOverCloud, CloudDownFailsAndStartsOneProbe) {
    Cloud c;
    // Stopped after the constructor has read its address, so the run has a well-formed address
    // where nothing answers.
    c.cloud.stop();
    auto [sent, reply] = c.go(hello);
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error().empty());
    // The engine is announced before the cloud has answered, so this update is sent even though
    // the run fails.
    EXPECT_EQ(sent, (std::vector<std::string>{R"({"type":"engine","kind":"remote"})"}));
    // The probe may end after the reply does, so wait for it, up to 500 times 10 ms, or five
    // seconds.
    for (int i = 0; i < 500 && !c.connectivity->is_offline(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(c.connectivity->is_offline());
}
