// Page text on whole pages and on the inputs a backtracking engine finds hard, fetching a 2 MB
// loopback page, and a 21-page site reading.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "context/fetch_page.hpp"
#include "context/page_text.hpp"
#include "context_site/site_reader.hpp"
#include "fakes/site/fake_site.hpp"

namespace context = lumova::context;

namespace {

// After the fixed head come whole blocks until `bytes` is reached, then the closing tags, so a
// page larger than the head overshoots `bytes` by less than one block plus 14 characters.
std::string realistic_page(std::size_t bytes) {
    const std::string block =
        "<div class=\"card\"><h2>Offre Pro</h2><p>Accompagnement complet pour les PME, "
        "livraison en 48&nbsp;h, garantie 2 ans.</p><ul><li>Audit : 1 200 &euro;</li>"
        "<li>Formation</li></ul><script>track('card');</script><!-- carte --></div>\n"
        "<nav><a href=\"/tarifs\">Tarifs</a></nav><svg><path d=\"M0 0\"/></svg>\n";
    std::string out = "<html><head><style>body{margin:0}</style></head><body>";
    while (out.size() < bytes) out += block;
    return out + "</body></html>";
}

// `bytes` is a length, not a number of copies: "Accueil " takes 8 bytes, so asking for 400 gives
// 50 copies. The last unit stays whole, and an empty `unit` would never end the loop.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// Callers build the page before entering, so the loop times the conversion alone.
void run_page_text(benchmark::State& state, const std::string& html) {
    for (auto _ : state) benchmark::DoNotOptimize(context::html_to_text(html));
    // Counts the real length of the text, since the builders may go past the size asked for.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_PageTextRealistic(benchmark::State& state) {
    run_page_text(state, realistic_page(static_cast<std::size_t>(state.range(0))));
}
// 250,000 bytes hold 50,000 openings and not one `>`, so a search for the end of a tag that starts
// at each opening would run to the end of the text and cost quadratic time.
void BM_PageTextUnclosedSvg(benchmark::State& state) {
    run_page_text(state, repeated("<svg ", static_cast<std::size_t>(state.range(0))));
}
void BM_PageTextOpenBrackets(benchmark::State& state) {
    run_page_text(state, repeated("<", static_cast<std::size_t>(state.range(0))));
}
void BM_PageTextFormFeeds(benchmark::State& state) {
    run_page_text(state, repeated("\f", static_cast<std::size_t>(state.range(0))));
}

void BM_FetchPage2MB(benchmark::State& state) {
    lumova::fakes::FakeSite site;
    site.html("/", realistic_page(2'000'000));
    context::PageClient client;
    // Resolved once ahead of the loop, which keeps this step out of the measured time.
    client.allowed = context::resolve_site_addresses({site.url()});
    for (auto _ : state) benchmark::DoNotOptimize(context::fetch_page(client, site.url() + "/"));
}

// The same page from a server outside the process (LUMOVA_BENCH_PAGE_URL), to set beside
// `curl -s -o /dev/null` on that address.
void BM_FetchPageFromUrl(benchmark::State& state) {
    const char* url = std::getenv("LUMOVA_BENCH_PAGE_URL");
    if (!url) {
        state.SkipWithError("LUMOVA_BENCH_PAGE_URL unset");
        return;
    }
    context::PageClient client;
    client.check_addresses = false;
    for (auto _ : state) benchmark::DoNotOptimize(context::fetch_page(client, url));
}

void BM_Gather21Pages(benchmark::State& state) {
    lumova::fakes::FakeSite site;
    std::string home = "<html><body><p>" + repeated("Accueil ", 400) + "</p>";
    // With the home page this makes 26 pages, more than the 21 of the benchmark's name.
    for (int i = 0; i < 25; ++i) {
        home += "<a href=\"/tarifs-" + std::to_string(i) + "\">t</a>";
        site.html("/tarifs-" + std::to_string(i), realistic_page(30'000));
    }
    // Registered last because the loop above is still adding links to `home`.
    site.html("/", home + "</body></html>");
    for (auto _ : state)
        benchmark::DoNotOptimize(
            context::gather_site_pages({site.url()}, context::GatherOptions{}));
}

}  // namespace

// The two sizes are eight times apart: linear work takes about 8 times longer on the second,
// quadratic work about 64 times.
BENCHMARK(BM_PageTextRealistic)->Arg(250'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextUnclosedSvg)->Arg(250'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextOpenBrackets)->Arg(250'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextFormFeeds)->Arg(250'000)->Arg(2'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchPage2MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchPageFromUrl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather21Pages)->Unit(benchmark::kMillisecond)->Iterations(3);
