// The request runner in automatic mode with both real stand-ins: the local server (a process the
// engine started) and the cloud over loopback. A request that cannot be answered anywhere fails
// after one hand-over with both engines' texts, in the order tried; a refusal or a stream broken
// after some text ends the run on the engine it started on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "commands/run/run.hpp"
#include "connectivity/connectivity.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "i18n/ui_language_guard.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "settings/settings.hpp"

namespace run = lumova::commands::run;
namespace st = lumova::settings;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

const std::string on_cloud = R"({"type":"engine","kind":"remote"})";
const std::string on_local = R"({"type":"engine","kind":"local"})";
const std::string cleared = R"({"type":"notice","message":""})";
// Long enough for a probe of a stopped server (refused at once) to have landed.
constexpr auto probe_settle = 300ms;
const std::string cloud_unreachable = "Le serveur lumova est injoignable (connexion Internet ?).";

std::string delta(const char* text) { return Json{{"type", "delta"}, {"text", text}}.dump(); }
std::string notice(const std::string& text) {
    return Json{{"type", "notice"}, {"message", text}}.dump();
}

// A measured speed of this machine: the automatic mode then prefers the local engine for a
// short free request.
void trust_local_speed() {
    std::vector<st::SpeedSample> samples;
    for (std::size_t i = 0; i < lumova::llm::min_speed_samples; ++i)
        samples.push_back({200.0, 2000.0, std::nullopt, 1000 + i});
    auto speed = lumova::llm::rebuild_local_speed(samples, 2000);
    ASSERT_TRUE(speed);
    ASSERT_TRUE(st::update_settings([&](st::Settings& s) { s.local_speed = *speed; }));
}

struct Auto {
    lumova::fakes::ReadyEngine local;
    lumova::fakes::FakeCloud cloud;
    lumova::i18n::testing::UiLanguageGuard french{"fr"};
    std::uint8_t engines = 0;
    // The runner's own: its probes reach no other test.
    std::shared_ptr<lumova::connectivity::Connectivity> connectivity =
        std::make_shared<lumova::connectivity::Connectivity>(lumova::connectivity::Reporting{});

    explicit Auto(lumova::fakes::ReadyEngineOptions options = {}) : local(options) {
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        EXPECT_TRUE(st::update_settings([](st::Settings& s) {
            s.engine_mode = st::EngineMode::Auto;
            s.onboarded = false;
        }));
    }
    ~Auto() {
        // A failed local request restarts the server in the background.
        EXPECT_TRUE(local.wait_idle());
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
    }
    // The local server gone: its port refuses connections (the engine learns it on the request).
    void kill_local() {
        const int pid = local.server_pid();
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        for (int i = 0; i < 2000; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::pair<std::vector<std::string>, lumova::commands::CommandResult> go(
        const Json& request = Json{{"consigne", "Dis bonjour"}, {"text", "bonjour"}},
        bool offline = false) {
        auto r = run::read_request(request);
        EXPECT_TRUE(r);
        run::RunHooks s;
        s.offline = [offline] { return offline; };
        s.select.start_probe = [c = connectivity] { c->start_connectivity_probe(); };
        auto context = std::make_shared<lumova::telemetry::ActionContext>();
        s.start_action_tracking = [context](auto&&...) { return context; };
        std::vector<std::string> sent;
        auto reply = run::run_request(
            *local.engine, *r, [&](std::string u) { sent.push_back(std::move(u)); }, s);
        engines = context->engines();
        return {sent, reply};
    }
    std::size_t local_chats() const { return local.chat_bodies().size(); }
};

bool becomes_offline(const lumova::connectivity::Connectivity& connectivity) {
    for (int i = 0; i < 500 && !connectivity.is_offline(); ++i) std::this_thread::sleep_for(10ms);
    return connectivity.is_offline();
}

}  // namespace

TEST(RunInAutoMode, CloudDownThenLocalRefusedFailsWithBothTextsAndOneProbe) {
    Auto a;
    const std::size_t before = a.local_chats();
    a.cloud.stop();
    a.kill_local();
    auto [sent, reply] = a.go();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with(cloud_unreachable + " L'IA locale ne répond pas : "))
        << reply.error();
    EXPECT_EQ(sent, (std::vector<std::string>{
                        on_cloud, notice(cloud_unreachable + " Traitement sur cet ordinateur."),
                        on_local, cleared}));
    EXPECT_EQ(a.engines, lumova::telemetry::ActionContext::engines_both);
    EXPECT_EQ(a.local_chats(), before);
    // The cloud's silence on the first attempt started the probe, which found it down.
    EXPECT_TRUE(becomes_offline(*a.connectivity));
}

TEST(RunInAutoMode, LocalRefusedThenCloudDownFailsWithBothTextsAndNoProbe) {
    Auto a;
    trust_local_speed();
    a.cloud.stop();
    a.kill_local();
    auto [sent, reply] = a.go();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("L'IA locale ne répond pas : ")) << reply.error();
    EXPECT_TRUE(reply.error().ends_with(". " + cloud_unreachable)) << reply.error();
    ASSERT_EQ(sent.size(), 3u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0], on_local);
    const auto switched = Json::parse(sent[1]);
    EXPECT_EQ(switched["type"], "notice");
    const auto text = switched["message"].get<std::string>();
    EXPECT_TRUE(text.starts_with("L'IA locale ne répond pas : ")) << text;
    EXPECT_TRUE(text.ends_with(" Traitement par l'IA cloud, en France.")) << text;
    EXPECT_EQ(sent[2], on_cloud);
    EXPECT_EQ(a.engines, lumova::telemetry::ActionContext::engines_both);
    // A failed second attempt starts no probe: one would find the stopped cloud within a few
    // milliseconds.
    std::this_thread::sleep_for(probe_settle);
    EXPECT_FALSE(a.connectivity->is_offline());
}

TEST(RunInAutoMode, RefusalsAndBrokenStreamsEndTheRunWhereItStarted) {
    struct Case {
        const char* name;
        bool local_first;
        std::vector<std::pair<const char*, const char*>> cloud_keys;
        Json local_answer;  // null: none queued
        const char* error_start;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"cloud 401 with its code",
         false,
         {{"chat.auth", "autre"}},
         nullptr,
         "[unauthorized] Jeton refusé",
         {on_cloud}},
        {"cloud stream cut after three pieces",
         false,
         {{"chat.deltas", R"(["a","b","c","d","e"])"}, {"chat.break_after", "3"}},
         nullptr,
         "Réponse interrompue : ",
         {on_cloud, delta("a"), delta("b"), delta("c")}},
        {"local stream cut after two pieces",
         true,
         {},
         Json{{"deltas", {"un", " deux", " trois"}}, {"break_after", 2}},
         "Réponse interrompue : ",
         {on_local, delta("un"), delta(" deux")}},
        {"local refusal",
         true,
         {},
         Json{{"error", {{"status", 500}, {"body", R"({"error":{"message":"Contexte plein"}})"}}}},
         "Contexte plein",
         {on_local}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Auto a;
        if (k.local_first) trust_local_speed();
        for (const auto& [key, value] : k.cloud_keys) a.cloud.set(key, value);
        if (!k.local_answer.is_null()) a.local.fake.push_answer(k.local_answer);
        const std::size_t before = a.local_chats();
        auto [sent, reply] = a.go();
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().starts_with(k.error_start)) << reply.error();
        EXPECT_EQ(sent, k.sent);
        // No hand-over: the other engine never got the request.
        EXPECT_EQ(a.engines, k.local_first ? lumova::telemetry::ActionContext::engine_local
                                           : lumova::telemetry::ActionContext::engine_other);
        EXPECT_EQ(a.cloud.count("/v1/chat/completions"), k.local_first ? 0u : 1u);
        EXPECT_EQ(a.local_chats(), before + (k.local_first ? 1u : 0u));
        EXPECT_FALSE(a.connectivity->is_offline());
    }
}

TEST(RunInAutoMode, NothingCanAnswerNamesEachPathTriedAndWhyItFailed) {
    const std::string local_failed_start =
        "L'IA locale n'a pas pu démarrer (Téléchargement impossible : ";
    const struct {
        const char* name;
        bool offline;  // the offline flag puts the local engine first
    } cases[] = {{"the cloud first", false}, {"offline: the local engine first", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No model on disk and a hub that refuses: the start at set-up has failed.
        Auto a({.main_model = false, .start = false});
        auto files = lumova::llm::active_model_files();
        files.main.url = "http://127.0.0.1:1/modele.gguf";
        lumova::llm::set_active_model_files(files);
        ASSERT_FALSE(a.local.start_and_wait());
        const auto failed = lumova::llm::current_engine_status(*a.local.engine);
        ASSERT_EQ(failed.kind, lumova::llm::EngineStatus::Kind::Error);
        ASSERT_TRUE(failed.message.starts_with("Téléchargement impossible : ")) << failed.message;
        // The run's own start fails the same way; its first look comes after that failure.
        lumova::llm::run_config().ready_poll = 1s;
        a.cloud.stop();
        auto [sent, reply] =
            a.go(Json{{"skill", "corriger"}, {"text", "Bonjour, je suis passé hier."}}, c.offline);
        ASSERT_FALSE(reply);
        const std::string& error = reply.error();
        const auto local_at = error.find(local_failed_start);
        ASSERT_NE(local_at, std::string::npos) << error;
        const auto local_end = error.find(").", local_at);
        ASSERT_NE(local_end, std::string::npos) << error;
        const std::string local_failed = error.substr(local_at, local_end + 2 - local_at);
        EXPECT_EQ(error, c.offline ? local_failed + " " + cloud_unreachable
                                   : cloud_unreachable + " " + local_failed);
        // Never a loading notice for an engine in error, and the hand-over said where it went.
        for (const auto& u : sent) EXPECT_EQ(u.find("se charge"), std::string::npos) << u;
        if (c.offline)
            EXPECT_EQ(sent,
                      (std::vector<std::string>{
                          on_local, notice(local_failed + " Traitement par l'IA cloud, en France."),
                          on_cloud}));
        else
            EXPECT_EQ(sent,
                      (std::vector<std::string>{
                          on_cloud, notice(cloud_unreachable + " Traitement sur cet ordinateur."),
                          on_local}));
    }
}
