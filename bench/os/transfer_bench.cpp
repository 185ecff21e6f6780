// 8 MiB of our clipboard offer through a paste: SelectionTransfer, SelectionWrite, the write, and
// SelectionWriteDone, against the fake portal on a private bus.
#include <benchmark/benchmark.h>

#include "fakes/portal/portal_bus.hpp"
#include "os/portal/session.hpp"
#include "os/selection.hpp"
#include "shell/bare_app.hpp"

using namespace lumova;

// The offer is written once, ahead of the timed loop, so each of the ten iterations measures only
// a paste of that same text. The session hook is registered on the app before
// ensure_portal_session receives it.
static void BM_PasteEightMiB(benchmark::State& state) {
    test::PortalBus bus;
    os::portal::reset_portal_client();
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    auto session = os::portal::ensure_portal_session(app);
    if (!session) {
        state.SkipWithError(session.error().c_str());
        return;
    }
    const std::string text(8u << 20, 'a');
    os::portal_clipboard_write(**session, text, std::nullopt);
    for (auto _ : state) {
        auto pasted = bus.paste("text/plain");
        // The size check keeps a truncated transfer from counting: all 8 × 1,048,576 = 8,388,608
        // bytes must arrive.
        if (!pasted || pasted->size() != text.size()) state.SkipWithError("paste incomplete");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    // Both resets run while the local bus and app still exist.
    os::portal::reset_portal_session();
    os::portal::reset_portal_client();
}
// Rates use wall-clock time, so waiting on the bus counts too.
BENCHMARK(BM_PasteEightMiB)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
