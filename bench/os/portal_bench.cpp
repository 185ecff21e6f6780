// Portal calls against the fake portal on a private bus.
#include <benchmark/benchmark.h>

#include "fakes/portal/portal_bus.hpp"
#include "os/portal/session.hpp"

using namespace lumova;

static void BM_SendCtrlKey(benchmark::State& state) {
    test::PortalBus bus;
    os::portal::reset_portal_client();
    shell::App app(nullptr);
    auto session = os::portal::ensure_portal_session(app);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(os::portal::send_ctrl_key(**session, 0x76));
    os::portal::reset_portal_session();
    os::portal::reset_portal_client();
}
BENCHMARK(BM_SendCtrlKey)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// The floor of a chord: four bare round trips to the same portal on the same connection (the
// portal's version property), which the chord cannot go below while each key waits for the
// answer to the one before it. Run both with --benchmark_enable_random_interleaving.
static void BM_FourBareRoundTrips(benchmark::State& state) {
    test::PortalBus bus;
    os::portal::reset_portal_client();
    shell::App app(nullptr);
    auto session = os::portal::ensure_portal_session(app);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    const auto& client = (*session)->client;
    for (auto _ : state)
        for (int i = 0; i < 4; ++i)
            benchmark::DoNotOptimize(client->version(os::portal::remote_desktop_interface));
    os::portal::reset_portal_session();
    os::portal::reset_portal_client();
}
BENCHMARK(BM_FourBareRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

static void BM_EnsureWhenOpen(benchmark::State& state) {
    test::PortalBus bus;
    os::portal::reset_portal_client();
    shell::App app(nullptr);
    if (!os::portal::ensure_portal_session(app)) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(os::portal::ensure_portal_session(app));
    os::portal::reset_portal_session();
    os::portal::reset_portal_client();
}
BENCHMARK(BM_EnsureWhenOpen);
