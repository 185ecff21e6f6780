// translate of a present and an absent key, and detect_language on 2,000-character texts: one
// that the word counts decide, one that goes to the statistical identifier.
#include <benchmark/benchmark.h>

#include <string>

#include "i18n/language.hpp"
#include "i18n/language_detect.hpp"
#include "i18n/translate.hpp"
#include "util/text.hpp"

namespace {

using namespace lumova;

// Measures translation lookups and language detection on inputs prepared before the timing loops.
// This helper repeats a paragraph until it has enough characters, then cuts it to the exact count,
// so the detection benchmarks work on texts of equal length whatever their paragraph. The count is
// in characters and not bytes, which matters for the accented French and Finnish texts. The space
// added after each copy keeps the last word of one from joining the first of the next.
std::string text_of_characters(std::string_view paragraph, std::size_t characters) {
    std::string text;
    while (util::scalar_count(text) < characters) text.append(paragraph).append(" ");
    return std::string(util::take_scalars(text, characters));
}

void BM_TranslatePresentKey(benchmark::State& state) {
    i18n::set_ui_language("de");
    // One call before the loop, so that work done only on a first translation after the language
    // is set is not timed.
    benchmark::DoNotOptimize(i18n::translate("warm up"));
    for (auto _ : state)
        benchmark::DoNotOptimize(i18n::translate("L'IA locale n'est pas encore prête."));
}
BENCHMARK(BM_TranslatePresentKey);

// Sets the language itself, as the other translation benchmark does, so that neither depends on
// which one runs first or is filtered out.
void BM_TranslateAbsentKey(benchmark::State& state) {
    i18n::set_ui_language("de");
    benchmark::DoNotOptimize(i18n::translate("warm up"));
    for (auto _ : state)
        benchmark::DoNotOptimize(i18n::translate("Un texte qui n'est dans aucune table, pas même une fois."));
}
BENCHMARK(BM_TranslateAbsentKey);

void BM_DetectLanguageWordCounts(benchmark::State& state) {
    const std::string text = text_of_characters(
        "Bonjour Madame Roux, je vous envoie le devis pour les travaux de votre cuisine. Les prix "
        "que nous avons fixés ensemble sont indiqués en page 2, et la pose pourrait commencer le "
        "lundi 16 novembre. Pourriez-vous me donner votre accord avant vendredi ? Je reste "
        "disponible pour toutes vos questions, par téléphone ou par courriel à contact@exemple.fr.",
        2000);
    // DoNotOptimize keeps the compiler from dropping a call whose result is not used.
    for (auto _ : state) benchmark::DoNotOptimize(i18n::detect_language(text));
}
BENCHMARK(BM_DetectLanguageWordCounts)->Unit(benchmark::kMicrosecond);

void BM_DetectLanguageIdentifier(benchmark::State& state) {
    // Finnish: no frequent word of the eight lists, so the identifier runs every time.
    const std::string text = text_of_characters(
        "Hyvää huomenta, lähetän teille tarjouksen keittiöremontista. Sovitut hinnat löytyvät "
        "sivulta kaksi, ja asennus voisi alkaa maanantaina kuudestoista marraskuuta. Voisitteko "
        "vahvistaa hyväksyntänne ennen perjantaita? Vastaan mielelläni kaikkiin kysymyksiin.",
        2000);
    for (auto _ : state) benchmark::DoNotOptimize(i18n::detect_language(text));
}
BENCHMARK(BM_DetectLanguageIdentifier)->Unit(benchmark::kMicrosecond);

// The identifier alone on the same text, to tell its share.
void BM_StatisticalIdentifierAlone(benchmark::State& state) {
    // Has to stay the same paragraph and length as in BM_DetectLanguageIdentifier: the
    // identifier's share is read by comparing the two timings.
    const std::string text = text_of_characters(
        "Hyvää huomenta, lähetän teille tarjouksen keittiöremontista. Sovitut hinnat löytyvät "
        "sivulta kaksi, ja asennus voisi alkaa maanantaina kuudestoista marraskuuta. Voisitteko "
        "vahvistaa hyväksyntänne ennen perjantaita? Vastaan mielelläni kaikkiin kysymyksiin.",
        2000);
    for (auto _ : state) benchmark::DoNotOptimize(i18n::statistical_identifier().identify(text));
}
BENCHMARK(BM_StatisticalIdentifierAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
