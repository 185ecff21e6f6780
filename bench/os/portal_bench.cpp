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
