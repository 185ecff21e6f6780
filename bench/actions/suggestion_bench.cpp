// The classifier on a 4,000-character text: the typed path (all candidates) and the dictated one.
#include <benchmark/benchmark.h>

#include <string>

#include "actions/suggestion.hpp"
#include "actions/text_kinds.hpp"
#include "i18n/language.hpp"

namespace {

using namespace lumova::actions;

// Repeats the paragraph past `size`, then cuts to exactly that length. The size counts bytes, so
// in UTF-8 each accented letter uses two of them.
std::string text_of(std::size_t size) {
    const std::string paragraph =
        "Le comité a validé le budget de la deuxième phase, soit 48 000 euros, et la livraison "
        "reste prévue pour la fin du mois. Les équipes techniques doivent encore confirmer le "
        "calendrier des tests avec le prestataire. ";
    std::string text;
    while (text.size() < size) text += paragraph;
    return text.substr(0, size);
}

void BM_SuggestAction_Typed(benchmark::State& state) {
    lumova::i18n::set_ui_language("fr");
    std::string text = text_of(4000);
    suggest_action(text, false, false);  // compile the patterns first
    for (auto _ : state) benchmark::DoNotOptimize(suggest_action(text, false, false));
}

void BM_SuggestAction_Dictated(benchmark::State& state) {
    std::string text = text_of(4000);
    // One call outside the loop, so that work done only on a first call stays out of the timings.
    suggest_action(text, true, false);
    for (auto _ : state) benchmark::DoNotOptimize(suggest_action(text, true, false));
}

void BM_LooksLikeError(benchmark::State& state) {
    std::string text = text_of(4000);
    looks_like_error(text);
    for (auto _ : state) benchmark::DoNotOptimize(looks_like_error(text));
}

void BM_OwnText(benchmark::State& state) {
    // The closing and the name are added after the 4,000 bytes, so the name looked for stands on
    // the last line of a 4,026-byte text.
    std::string text = text_of(4000) + "\nCordialement,\nJean Dupont";
    for (auto _ : state) benchmark::DoNotOptimize(is_own_text(text, "Jean Dupont", "J. Dupont"));
}

// One full scan of the text by each pattern (its matches counted), by index in the table.
void BM_PatternScan(benchmark::State& state) {
    // The index comes from the range given at registration, one run of the benchmark per table
    // entry.
    const auto& source = text_kind_pattern_sources[static_cast<std::size_t>(state.range(0))];
    // Looked up by name before the loop, so only the scan is timed; the result is dereferenced
    // unchecked, so each name in the table must have its pattern.
    const lumova::util::Regex& re = *text_kind_pattern(source.name);
    std::string text = text_of(4000);
    state.SetLabel(std::string(source.name));
    for (auto _ : state) benchmark::DoNotOptimize(re.count(text));
}

}  // namespace

// DenseRange includes both ends, hence the `- 1`; an entry added to the table is measured without
// a change here.
BENCHMARK(BM_PatternScan)
    ->DenseRange(0, text_kind_pattern_count - 1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestAction_Typed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuggestAction_Dictated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LooksLikeError)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OwnText)->Unit(benchmark::kMicrosecond);
