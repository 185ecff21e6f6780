// A start from a model on disk to a warmed-up Ready against the stand-in, which loads in no
// time and answers at once: what the start itself costs (launch, health, publication, one
// measurement, twelve warm-up requests, the speed sample).
#include <benchmark/benchmark.h>

#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/engine/start.hpp"
#include "llm/server/server.hpp"

namespace {

void SpawnEngineStartToReady(benchmark::State& state) {
    lumova::fakes::ReadyEngine f({.start = false});
    for (auto _ : state) {
        if (!f.start_and_wait()) {
            state.SkipWithError("the start did not reach Ready");
            break;
        }
        state.PauseTiming();
        lumova::llm::stop_engine_server(*f.engine);
        lumova::llm::set_engine_status(*f.engine, lumova::llm::EngineStatus::starting());
        state.ResumeTiming();
    }
}
BENCHMARK(SpawnEngineStartToReady)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
