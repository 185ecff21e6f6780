// The pages' bootstrap in the real shell under an X server: time from navigation to the first
// render of the main page (the page's own performance mark), in French and with a catalog chunk
// fetched; and the gzip size of the entry module with its static imports, as embedded.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "lib/generated_context.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

namespace {

using lumova::test::pump_until;
using lumova::test::run_js;

// The language app_language answers; the benchmark sets it before each series.
std::string g_language = "fr";

lumova::shell::App* shell_app() {
    static std::optional<lumova::shell::App> app = [] {
        std::optional<lumova::shell::App> made;
        auto assets = lumova::lib::embedded_assets();
        lumova::shell::ShellConfig config;
        config.argv = {"pages_bench"};
        config.single_instance = false;
        // The bootstrap asks only for the language; the rest of the core is not measured here.
        config.command_handler = [](lumova::shell::Invoke& call) {
            if (call.command != "app_language") return false;
            call.reply.resolve(lumova::shell::Json{{"language", g_language}, {"system", "fr"}});
            return true;
        };
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.pagesbench";
        auto built = lumova::shell::build_shell(config, context);
        if (built && built->app) made = *built->app;
        return made;
    }();
    return app ? &*app : nullptr;
}

void first_render(benchmark::State& state, const char* language) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no X server (run under scripts/test-session)");
        return;
    }
    auto* app = shell_app();
    if (!app) {
        state.SkipWithError("the shell did not start");
        return;
    }
    g_language = language;
    auto* view = lumova::shell::testing::web_view(*app, "main");
    const char* mark =
        "const m = performance.getEntriesByName('lumova-first-render'); return m.length ?"
        " m[0].startTime : null;";
    double entry_total = 0;
    for (auto _ : state) {
        // The old document must not answer for the new one.
        run_js(view, "performance.clearMarks(); return null;");
        webkit_web_view_load_uri(view, "lumova://localhost/");
        std::optional<nlohmann::json> at;
        bool rendered = pump_until([&] {
            at = run_js(view, mark);
            return at && at->is_number() &&
                   run_js(view, "return document.documentElement.lang;") == language;
        });
        if (!rendered) {
            state.SkipWithError("the page did not render");
            return;
        }
        state.SetIterationTime(at->get<double>() / 1000.0);
        auto entry =
            run_js(view, "return performance.getEntriesByName('lumova-entry')[0].startTime;");
        entry_total += entry && entry->is_number() ? entry->get<double>() : 0;
    }
    // When the entry module started running, on average: the rest is language and rendering.
    state.counters["entry_ms"] =
        benchmark::Counter(entry_total, benchmark::Counter::kAvgIterations);
}

std::size_t gzip_size(const std::string& bytes) {
    GZlibCompressor* zip = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
    std::string out(bytes.size() + 1024, '\0');
    gsize read = 0;
    gsize written = 0;
    g_converter_convert(G_CONVERTER(zip), bytes.data(), bytes.size(), out.data(), out.size(),
                        G_CONVERTER_INPUT_AT_END, &read, &written, nullptr);
    g_object_unref(zip);
    return written;
}

// The entry module and the modules the entry document preloads with it (its static imports).
void entry_gzip(benchmark::State& state) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index) {
        state.SkipWithError("no entry document");
        return;
    }
    std::regex module(R"re((?:src|href)="(/assets/[^"]+\.js)")re");
    std::size_t total = 0;
    std::size_t raw = 0;
    for (auto _ : state) {
        total = 0;
        raw = 0;
        for (std::sregex_iterator it(index->begin(), index->end(), module), end; it != end; ++it) {
            auto body = assets.files->lookup((*it)[1].str());
            if (body) {
                raw += body->size();
                total += gzip_size(*body);
            }
        }
    }
    state.counters["gzip_KiB"] = total / 1024.0;
    state.counters["raw_KiB"] = raw / 1024.0;
}

BENCHMARK_CAPTURE(first_render, french, "fr")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(first_render, german_chunk, "de")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(entry_gzip)->Iterations(1);

}  // namespace
