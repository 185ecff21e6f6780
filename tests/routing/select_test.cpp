/*
 * Runs the engine choice against scripted attempts, to pin when a request moves from one engine to
 * the other. Each row loads a Script with answers and limits; the seams hand these to
 * select_request_engine and log what it asks for. The row then compares the result, the attempts
 * in order, the probe count and the notices. A switch is expected only in Auto mode, after a
 * NoReply failure with nothing streamed.
 */
#include "routing/select.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace lumova::routing {
namespace {

using llm::ChatFailure;
using llm::RunFailure;
using Attempt = std::expected<std::string, RunFailure>;

struct Script {
    std::deque<Attempt> answers;
    std::vector<std::pair<bool, bool>> calls;  // remote, wait_for_download
    int probes = 0;
    int local_limit = 0;  // what the limits say when the local engine is asked
    int cloud_limit = 1;  // … and the cloud
    std::vector<std::string> notices;
};

// The lambdas hold a reference to the Script, so it must outlive the seams and can be read after
// the run.
SelectSeams seams_of(Script& s) {
    SelectSeams seams;
    seams.attempt = [&s](llm::Engine&, const settings::Settings&,
                         const std::vector<llm::ChatMessage>&, const llm::ChatOptions&, bool remote,
                         bool wait, const llm::RunSink& sink) {
        s.calls.emplace_back(remote, wait);
        sink(llm::run_update::Engine{remote ? "remote" : "local"});
        // Answers are taken in order with no check for an empty queue, so a row must supply one
        // for every attempt it expects.
        auto a = s.answers.front();
        s.answers.pop_front();
        return a;
    };
    seams.start_probe = [&s] { ++s.probes; };
    seams.limits = [&s](const settings::Settings&, bool local, const RequestSize&) {
        return local ? s.local_limit : s.cloud_limit;
    };
    return seams;
}

// With streamed true the failure stands for a cut after some text, and then even NoReply ends the
// request instead of switching.
Attempt no_reply(std::string m, bool streamed = false) {
    return std::unexpected(RunFailure{{ChatFailure::Kind::NoReply, std::move(m)}, streamed});
}
Attempt failed(std::string m) {
    return std::unexpected(RunFailure{{ChatFailure::Kind::Failed, std::move(m)}, true});
}

struct Case {
    const char* name;
    bool remote;
    bool think;
    settings::EngineMode mode;
    std::vector<Attempt> answers;
    // The Auto rows use 0 and 1, the Remote and Local rows 2 and 2.
    int local_limit, cloud_limit;
    // expectations
    std::expected<SelectedAnswer, std::string> result;
    // The second flag is false while the other engine could still be tried and true for the last
    // one. Cloud then local gives {true, false}, {false, true}; the single engine of Remote or
    // Local mode starts with true.
    std::vector<std::pair<bool, bool>> calls;
    // One probe when the cloud is tried first and gives no reply; none when it fails as the second
    // engine, refuses, or is cut after some text.
    int probes;
    // A switch notice is the first engine's error, a space and the new engine's line, with no full
    // stop added. The joined error of two failures does add a missing one, so "Connection refused"
    // becomes "Connection refused." there.
    std::vector<std::string> notices;
};

TEST(SelectRequestEngine, SwitchesOnlyAfterAnUnusedEngine) {
    using M = settings::EngineMode;
    const std::string local_notice = "Traitement sur cet ordinateur.";
    const std::string cloud_notice = "Traitement par l'IA cloud, en France.";
    // Expected when the local engine is used with think set.
    const std::string think_notice =
        "lumova réfléchit avant de répondre : environ une minute sur cet ordinateur.";
    const Case cases[] = {
        {"cloud answers",
         true,
         false,
         M::Auto,
         {Attempt{"ok"}},
         0,
         1,
         SelectedAnswer{"ok", false},
         {{true, false}},
         0,
         {}},
        {"local with thinking",
         false,
         true,
         M::Auto,
         {Attempt{"ok"}},
         0,
         1,
         SelectedAnswer{"ok", true},
         {{false, false}},
         0,
         {think_notice}},
        {"cloud unreachable, local takes over",
         true,
         false,
         M::Auto,
         {no_reply("Pas de réseau."), Attempt{"ok"}},
         0,
         1,
         SelectedAnswer{"ok", true},
         {{true, false}, {false, true}},
         1,
         {"Pas de réseau. " + local_notice}},
        {"local refused connection, cloud takes over",
         false,
         false,
         M::Auto,
         {no_reply("Locale absente."), Attempt{"ok"}},
         0,
         1,
         SelectedAnswer{"ok", false},
         {{false, false}, {true, true}},
         0,
         {"Locale absente. " + cloud_notice}},
        {"a refusal by the model ends it",
         true,
         false,
         M::Auto,
         {failed("Refusé.")},
         0,
         1,
         std::unexpected(std::string("Refusé.")),
         {{true, false}},
         0,
         {}},
        {"a cut after some text ends it",
         true,
         false,
         M::Auto,
         {no_reply("Coupé.", true)},
         0,
         1,
         std::unexpected(std::string("Coupé.")),
         {{true, false}},
         0,
         {}},
        {"remote mode, cloud down: probe, no switch",
         true,
         false,
         M::Remote,
         {no_reply("Pas de réseau.")},
         2,
         2,
         std::unexpected(std::string("Pas de réseau.")),
         {{true, true}},
         1,
         {}},
        {"both fail: one probe, both errors in the order tried",
         true,
         false,
         M::Auto,
         {no_reply("Pas de réseau."), no_reply("Locale en panne.")},
         0,
         1,
         std::unexpected(std::string("Pas de réseau. Locale en panne.")),
         {{true, false}, {false, true}},
         1,
         {"Pas de réseau. " + local_notice}},
        {"both fail, the first text unfinished: it gets its full stop",
         false,
         false,
         M::Auto,
         {no_reply("L'IA locale ne répond pas : Connection refused"), no_reply("Pas de réseau.")},
         0,
         1,
         std::unexpected(
             std::string("L'IA locale ne répond pas : Connection refused. Pas de réseau.")),
         {{false, false}, {true, true}},
         0,
         {"L'IA locale ne répond pas : Connection refused " + cloud_notice}},
        {"local mode waits for the download",
         false,
         false,
         M::Local,
         {Attempt{"ok"}},
         2,
         2,
         SelectedAnswer{"ok", true},
         {{false, true}},
         0,
         {}},
    };
    for (const auto& c : cases) {
        Script s;
        s.answers.assign(c.answers.begin(), c.answers.end());
        s.local_limit = c.local_limit;
        s.cloud_limit = c.cloud_limit;
        settings::Settings settings;
        settings.engine_mode = c.mode;
        llm::ChatOptions options;
        options.think = c.think;
        llm::Engine engine;  // never reached through the seams
        auto r = select_request_engine(
            {},
            [&](llm::RunUpdate u) {
                // Only notices are compared, so updates of other kinds, such as Engine, are
                // dropped here.
                if (auto* n = std::get_if<llm::run_update::Notice>(&u))
                    s.notices.push_back(n->message);
            },
            engine, settings, options, RequestSize{}, c.remote, seams_of(s));
        // Fatal on a mismatch, because the branches below read the value or the error of both
        // sides, and each side holds only one of them.
        ASSERT_EQ(r.has_value(), c.result.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(r->text, c.result->text) << c.name;
            EXPECT_EQ(r->local, c.result->local) << c.name;
        } else {
            EXPECT_EQ(r.error(), c.result.error()) << c.name;
        }
        EXPECT_EQ(s.calls, c.calls) << c.name;
        EXPECT_EQ(s.probes, c.probes) << c.name;
        EXPECT_EQ(s.notices, c.notices) << c.name;
    }
}

}  // namespace
}  // namespace lumova::routing
