// The bar asks for a placement before every request; the machine report makes 18 estimates.
#include <benchmark/benchmark.h>

#include "llm/engine/speed_record.hpp"
#include "routing/machine_report.hpp"
#include "routing/placement.hpp"

namespace r = lumova::routing;
namespace llm = lumova::llm;

namespace {

// Builds the settings both benchmarks read, with a complete speed record, so neither measures a
// first run with no figures.
lumova::settings::Settings trusted_settings() {
    lumova::settings::Settings s;
    s.remote_token = "jeton";
    s.onboarded = true;
    lumova::settings::LocalSpeed sp;
    sp.tokens_per_second = 20;
    sp.read_tokens_per_second = 200;
    // Model and machine come from the program's own definitions rather than literals, so the
    // record names this build's model and the computer running the benchmark.
    sp.model = std::string(llm::speed_model_name);
    sp.machine = llm::machine_identifier();
    // Fifteen samples, written at 20 to 34 tokens per second, read at a constant 200, with no load
    // time and stamps from 1000 to 1014.
    for (int i = 0; i < 15; ++i) sp.samples.push_back({20.0 + i, 200.0, std::nullopt, 1000u + i});
    s.local_speed = sp;
    return s;
}

void DecidePlacement(benchmark::State& state) {
    const auto s = trusted_settings();
    const r::RequestSize size{620, 180, 240, 480, 0};
    for (auto _ : state) {
        auto p = r::decide_placement(s, false, size, llm::EnginePhase::Ready, 16.0, false);
        benchmark::DoNotOptimize(p);
    }
}
// Five repetitions, of which only the aggregates, such as mean and median, are printed.
BENCHMARK(DecidePlacement)->Repetitions(5)->ReportAggregatesOnly(true);

void BuildMachineReport(benchmark::State& state) {
    const auto s = trusted_settings();
    for (auto _ : state) {
        auto report = r::build_machine_report(s, 16.0, false);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BuildMachineReport)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
