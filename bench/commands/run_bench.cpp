// The request runner's own cost: call to first delta against the loopback cloud stand-in, deltas
// per second through `run` beside the bare stream, and the closing checks of a long answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "commands/run/checks.hpp"
#include "commands/run/run.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "llm/chat/client.hpp"
#include "settings/settings.hpp"
#include "settings/token_vault.hpp"

namespace run = lumova::commands::run;
namespace st = lumova::settings;
using Clock = std::chrono::steady_clock;

namespace {

// The fake cloud is a member, so it is built before the constructor body, which needs its URL for
// the environment. The home and data directories move to a fresh temporary one before the settings
// are updated.
struct Stand {
    lumova::fakes::FakeCloud cloud;
    Stand() {
        char tmpl[] = "/tmp/lumova-run-bench-XXXXXX";
        const std::filesystem::path root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        st::set_token_vault(nullptr);
        (void)st::update_settings([](st::Settings& s) {
            s.engine_mode = st::EngineMode::Remote;
            s.onboarded = true;
            s.profile.name = "Marie Dupont";
            s.profile.company = "Atelier Dupont";
            s.profile.job = "Gérante";
            s.profile.signature = "Marie Dupont\nAtelier Dupont\n06 12 34 56 78";
            s.profile.sites = {"https://atelier-dupont.fr"};
        });
    }
};

// Built on the first call and shared by the benchmarks that use it. What one sets on the cloud
// stays for the next, so each sets its own `chat.deltas` before its loop.
Stand& stand() {
    static Stand s;
    return s;
}

// The result is dereferenced unchecked, so these fields must remain a request that `read_request`
// accepts.
lumova::skills::Request request() {
    return *run::read_request(nlohmann::ordered_json{
        {"skill", "rediger"}, {"text", "Réponds au client que le devis part demain matin."}});
}

void first_delta(benchmark::State& state) {
    auto& s = stand();
    s.cloud.set("chat.deltas", R"(["Bonjour"," !"])");
    lumova::llm::Engine engine;
    run::RunHooks services;
    services.offline = [] { return false; };
    for (auto _ : state) {
        // Taken before `request()` is evaluated, so reading the request counts in the measured
        // time.
        const auto start = Clock::now();
        Clock::time_point first{};
        auto r = run::run_request(
            engine, request(),
            [&](std::string u) {
                // The zero time point means that no delta has come yet: updates without a "delta"
                // key are passed over, and later deltas leave the first time as it is.
                if (first == Clock::time_point{} && u.find("\"delta\"") != std::string::npos)
                    first = Clock::now();
            },
            services);
        if (!r) state.SkipWithError(r.error().c_str());
        // Only the span up to the first delta is reported; the rest of the answer and the end of
        // the run are left out.
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    }
}
// Manual time makes the library use the value set in the loop instead of its own clock around the
// whole body.
BENCHMARK(first_delta)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A JSON array of `n` equal pieces of four bytes: for 2, `["mot ","mot "]`.
std::string many_deltas(std::size_t n) {
    nlohmann::json a = nlohmann::json::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back("mot ");
    return a.dump();
}

// Shared by both streaming benchmarks, so that their items per second compare directly.
constexpr std::size_t stream_deltas = 100'000;

void stream_alone(benchmark::State& state) {
    auto& s = stand();
    s.cloud.set("chat.deltas", many_deltas(stream_deltas));
    // The same address and token as `Stand` puts in the environment, passed directly because this
    // path goes around the runner.
    const lumova::llm::ChatEndpoint endpoint{s.cloud.url() + "/v1", "jeton", true};
    std::vector<lumova::llm::ChatMessage> messages(1);
    messages[0].role = "user";
    messages[0].content = "compte";
    lumova::llm::ChatOptions options;
    // Twice the number of deltas sent, so the limit stays above the length of the answer.
    options.max_tokens = 200'000;
    std::size_t got = 0;
    for (auto _ : state) {
        auto r = lumova::llm::stream_chat(endpoint, messages, options,
                                          [&](std::string_view d) { got += d.size(); });
        if (!r) state.SkipWithError(r.error().message.c_str());
    }
    // Three iterations of 100,000 deltas count as 300,000 items, from which the library derives
    // the rate.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream_deltas));
    benchmark::DoNotOptimize(got);
}
BENCHMARK(stream_alone)->Unit(benchmark::kMillisecond)->Iterations(3);

// Streams the same answer as `stream_alone`, but through `run_request`; the gap between the two
// rates is what the runner adds around the stream.
void stream_through_run(benchmark::State& state) {
    auto& s = stand();
    s.cloud.set("chat.deltas", many_deltas(stream_deltas));
    lumova::llm::Engine engine;
    run::RunHooks services;
    services.offline = [] { return false; };
    std::size_t bytes = 0;
    for (auto _ : state) {
        // The request is read again on every iteration, a cost spread over 100,000 deltas.
        auto r = run::run_request(
            engine, *run::read_request(nlohmann::ordered_json{{"consigne", "compte"}}),
            [&](std::string u) { bytes += u.size(); }, services);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream_deltas));
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(stream_through_run)->Unit(benchmark::kMillisecond)->Iterations(3);

// About 2,000 characters with ten dates each, the answer moving some of them.
std::string french_text(bool answer) {
    std::string t;
    const char* dates[] = {"lundi 12 janvier",   "le 3 février", "mardi 17 mars à 14h",
                           "le 2 avril",         "jeudi 7 mai",  "le 15 juin à 9h30",
                           "vendredi 3 juillet", "le 21 août",   "mercredi 9 septembre",
                           "le 30 octobre"};
    // In the answer, sentences 0, 3, 6 and 9 take the replacement date and the other six keep
    // theirs, so the date check meets both changed and unchanged dates.
    for (int i = 0; i < 10; ++i) {
        t += "Nous confirmons la réunion prévue ";
        t += answer && i % 3 == 0 ? "samedi 12 décembre" : dates[i];
        t += " avec l'équipe du chantier, afin de valider les plans et le budget détaillé du lot. ";
        t += "Merci de prévoir les documents signés.\n";
    }
    return t;
}

void closing_checks(benchmark::State& state) {
    const std::string answer = french_text(true), source = french_text(false);
    // A fixed day keeps the work the same whenever the benchmark runs; every date in the texts
    // falls later in that year, and their weekdays match it.
    const lumova::detect::Date today{std::chrono::year(2026), std::chrono::month(1),
                                     std::chrono::day(5)};
    for (auto _ : state) {
        auto d = run::check_answer_dates(answer, source, today);
        // The arguments go the other way round from the date check: source first, then answer.
        auto m = run::missing_contact_lines(source, answer);
        benchmark::DoNotOptimize(d);
        benchmark::DoNotOptimize(m);
    }
    // Length in bytes, with accented letters counted as two in UTF-8.
    state.counters["chars"] = static_cast<double>(answer.size());
}
BENCHMARK(closing_checks)->Unit(benchmark::kMillisecond);

}  // namespace
