// The request runner against the local server stand-in (a real process started by the engine)
// and the cloud stand-in: thinking, the one hand-over after a cloud that does not answer, and
// runs at once on both engines.
#include <gtest/gtest.h>

#include <thread>

#include "commands/run/run.hpp"
#include "connectivity/connectivity.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "i18n/ui_language_guard.hpp"
#include "routing/request_call.hpp"
#include "settings/settings.hpp"
#include "skills/registry.hpp"

namespace run = lumova::commands::run;
namespace st = lumova::settings;
using Json = nlohmann::ordered_json;

namespace {

struct Engines {
    lumova::fakes::ReadyEngine local;
    lumova::fakes::FakeCloud cloud;
    lumova::i18n::testing::UiLanguageGuard french{"fr"};
    // The runs' own: their probes reach no other test.
    std::shared_ptr<lumova::connectivity::Connectivity> connectivity =
        std::make_shared<lumova::connectivity::Connectivity>(lumova::connectivity::Reporting{});

    // The cloud address and token are set in each mode, so a run that stays local does so because
    // of its mode and not for want of a cloud.
    explicit Engines(st::EngineMode mode) {
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        EXPECT_TRUE(st::update_settings([&](st::Settings& s) {
            s.engine_mode = mode;
            s.onboarded = false;
        }));
    }
    ~Engines() {
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
    }
    // Meant for one run at a time: it overwrites the engines field and gathers updates without a
    // lock. The test with threads therefore has its own runner.
    std::pair<std::vector<std::string>, lumova::commands::CommandResult> go(const Json& request) {
        auto r = run::read_request(request);
        EXPECT_TRUE(r);
        run::RunHooks s;
        s.offline = [] { return false; };
        s.select.start_probe = [c = connectivity] { c->start_connectivity_probe(); };
        // Kept here and handed out whatever the arguments, so the engines the run marks can be
        // read after its reply.
        auto context = std::make_shared<lumova::telemetry::ActionContext>();
        s.start_action_tracking = [context](auto&&...) { return context; };
        std::vector<std::string> sent;
        auto reply = run::run_request(
            *local.engine, *r, [&](std::string u) { sent.push_back(std::move(u)); }, s);
        engines = context->engines();
        return {sent, reply};
    }
    std::uint8_t engines = 0;
};

// This skill thinks before it answers on the local engine, which brings in the waiting notice and
// the larger token limit tested below.
const Json compare{{"skill", "comparer"}, {"text", "Le train ou la voiture pour Lyon ?"}};

}  // namespace

TEST(RunOverLocal, ThinkingLocallyAnnouncesItAndAsksForRoom) {
    Engines e(st::EngineMode::Local);
    auto [sent, reply] = e.go(compare);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(
        sent,
        (std::vector<std::string>{
            R"({"type":"notice","message":"lumova réfléchit avant de répondre : environ une minute sur cet ordinateur."})",
            R"({"type":"engine","kind":"local"})",
            // The cloud is not an option here: the wait for the engine ends with
            // the empty notice that clears any earlier one.
            R"({"type":"notice","message":""})", R"({"type":"delta","text":"Bonjour"})",
            R"({"type":"delta","text":" le monde"})", R"({"type":"delta","text":" !"})",
            R"({"type":"done"})"}));
    const auto bodies = e.local.chat_bodies();
    ASSERT_FALSE(bodies.empty());
    const auto& body = bodies.back();
    EXPECT_EQ(body["chat_template_kwargs"]["enable_thinking"], true);
    const auto request = *run::read_request(compare);
    const auto skill = lumova::skills::find_skill(*request.skill);
    ASSERT_TRUE(skill);
    // The limit is worked out from the same request and not written as a number. The pointer aims
    // into skill, which must still exist during the call.
    const auto options = lumova::routing::choose_generation_options(request, &*skill, true);
    EXPECT_TRUE(options.think);
    // Thinking gets 2048 tokens on top of the answer's own limit: a limit of 600 would be sent as
    // 2648.
    EXPECT_EQ(body["max_tokens"], options.max_tokens + 2048);
    EXPECT_EQ(e.engines, lumova::telemetry::ActionContext::engine_local);
    // The counter is shared by the whole process, so it must be back at zero once the run has
    // replied, or the next check of it would count this one.
    EXPECT_EQ(lumova::llm::local_requests_running.load(), 0u);
}

TEST(RunOverLocal, ACloudThatDoesNotAnswerHandsOverOnce) {
    // In Auto the run may change engine; in Remote mode a stopped cloud ends it with an error.
    Engines e(st::EngineMode::Auto);
    e.cloud.stop();
    auto [sent, reply] = e.go(compare);
    ASSERT_TRUE(reply) << reply.error();
    // Fatal, since the indexes below need these entries. The exact number is left open because the
    // local answer's updates come before done.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], R"({"type":"engine","kind":"remote"})");
    const auto notice = Json::parse(sent[1]);
    EXPECT_EQ(notice["type"], "notice");
    // The reason for the change comes first and is left open; just the end of the message is
    // fixed.
    EXPECT_TRUE(notice["message"].get<std::string>().ends_with(" Traitement sur cet ordinateur."))
        << sent[1];
    EXPECT_EQ(sent[2], R"({"type":"engine","kind":"local"})");
    EXPECT_EQ(sent.back(), R"({"type":"done"})");
    EXPECT_EQ(e.engines, lumova::telemetry::ActionContext::engines_both);
    // The cloud's silence started one probe, which found it down.
    for (int i = 0; i < 500 && !e.connectivity->is_offline(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(e.connectivity->is_offline());
}

TEST(RunOverLocal, RunsAtOnceOnBothEnginesKeepTheirOwnMessages) {
    // This computer for everything but the comparison, which the skill's own mode sends out.
    Engines e(st::EngineMode::Local);
    // The skill's own mode wins over the general one, so comparer goes to the cloud while requests
    // without a skill stay local.
    ASSERT_TRUE(st::update_settings(
        [](st::Settings& s) { s.skill_modes["comparer"] = st::EngineMode::Remote; }));
    // One answer for each local run, with the same pieces in both, because it is not fixed which
    // thread asks first. The pauses help the runs overlap.
    e.local.fake.push_answer({{"deltas", {"un", " deux"}}, {"pace_ms", 20}});
    e.local.fake.push_answer({{"deltas", {"un", " deux"}}, {"pace_ms", 20}});
    e.cloud.set("chat.deltas", R"(["un"," deux"])");
    e.cloud.set("chat.pace_ms", "20");
    struct Out {
        std::vector<std::string> sent;
        int replies = 0;
        bool ok = false;
    };
    const std::vector<Json> requests{Json{{"consigne", "Compte"}, {"text", "un deux"}},
                                     Json{{"consigne", "Compte"}, {"text", "un deux"}}, compare};
    // Sized up front: the threads hold a reference to it, and each writes to its own index without
    // a lock.
    std::vector<Out> out(requests.size());
    auto one = [&](std::size_t i) {
        run::RunHooks s;
        s.offline = [] { return false; };
        s.select.start_probe = [c = e.connectivity] { c->start_connectivity_probe(); };
        auto reply = run::run_request(
            *e.local.engine, *run::read_request(requests[i]),
            [&out, i](std::string u) { out[i].sent.push_back(std::move(u)); }, s);
        out[i].replies += 1;
        out[i].ok = reply.has_value();
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < requests.size(); ++i) threads.emplace_back(one, i);
    // Everything the threads captured by reference must last until they end, and the results may
    // be read only after that.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        // Indexes 0 and 1 are the requests without a skill, index 2 is the comparison. The whole
        // list is compared, so a piece that strayed in from another run would show.
        const auto& o = out[i];
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.replies, 1);
        // Local runs wait for the engine first and clear the notice line.
        const std::vector<std::string> expected =
            i < 2 ? std::vector<std::string>{R"({"type":"engine","kind":"local"})",
                                             R"({"type":"notice","message":""})",
                                             R"({"type":"delta","text":"un"})",
                                             R"({"type":"delta","text":" deux"})",
                                             R"({"type":"done"})"}
                  : std::vector<std::string>{
                        R"({"type":"engine","kind":"remote"})", R"({"type":"delta","text":"un"})",
                        R"({"type":"delta","text":" deux"})", R"({"type":"done"})"};
        EXPECT_EQ(o.sent, expected);
    }
    // The one cloud request is the comparison; a local run that went out as well would make it
    // two.
    EXPECT_EQ(e.cloud.count("/v1/chat/completions"), 1u);
    EXPECT_EQ(lumova::llm::local_requests_running.load(), 0u);
}
