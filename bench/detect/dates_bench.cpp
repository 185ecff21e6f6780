/*
 * Times the search for dates in running text, and separately the building of the patterns behind
 * it. Sample paragraphs are repeated up to a set size, then searched as 10 KiB of French or 1 MiB
 * of mixed languages, with "fr" passed in both cases. Each search benchmark first makes one
 * untimed call with the same language, so that the loop measures the search rather than the
 * first-use cost. The reference day is a constant, so relative dates mean the same on each run,
 * and the number of mentions is reported beside the speed.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "detect/dates.hpp"
#include "detect/patterns.hpp"
#include "util/text.hpp"

namespace {

using namespace std::chrono;
using lumova::detect::Date;

// This is a Tuesday, and the sample texts agree with it: "lundi 11 mars" is the Monday six days
// later. Moving it would break the match between weekdays and day numbers in the paragraphs.
constexpr Date today = 2024y / March / 5;

// Amounts, a duration and an invoice number stand among the dates, so the search also meets digits
// that are not dates.
const char* const french_paragraph =
    "Bonjour Claire,\n\nSuite à notre échange de ce matin, je te confirme la réunion de lancement "
    "lundi 11 mars à 14h30 dans la salle du troisième étage. Merci de m'envoyer le budget révisé "
    "avant le 8, au plus tard vendredi, pour que je puisse le relire. Le devis de 12 500 € reste "
    "valable 30 jours ; la facture n° 2024-0312 est à régler d'ici le 31/03. Nous avons aussi "
    "prévu un point téléphonique demain vers 10h et une visite du site dans deux semaines. "
    "Pour mémoire, la dernière livraison date du 12 février et la prochaine est annoncée pour "
    "le 2 avril 2024. N'oublie pas le rendez-vous chez le client mardi prochain à 9h.\n\n"
    "Bien cordialement,\nJean\n\n";

// Each cycle of the mixed text takes these entries once, in this order. The last one has numbers
// but no date, which makes the search pass over ordinary content too.
const std::vector<const char*> mixed_paragraphs = {
    french_paragraph,
    "Hi Sam, can we move the call to next Thursday at 3pm? The report is due by March 15th, "
    "2024, and the review takes two days. Send it before Friday if you can. Thanks!\n",
    "Hallo Anna, unser Termin am Montag, 11. März um 14 Uhr bleibt. Die Unterlagen bitte bis "
    "zum 8. schicken, spätestens übermorgen. Guten Morgen und bis nächste Woche.\n",
    "Hola Marta, la reunión es el próximo lunes por la mañana a las 10. El plazo vence el 15 de "
    "marzo de 2024; pasado mañana te llamo.\n",
    "Ciao Luca, ci vediamo giovedì 14 marzo alle 15 per la riunione. Consegnare entro il 20, "
    "dopodomani ti mando il file.\n",
    "Hoi Eva, de afspraak is vrijdag 15 maart om 10 uur. Uiterlijk overmorgen inleveren, "
    "volgende week bellen we.\n",
    "Olá Rui, a reunião é na próxima sexta-feira às 14h. O prazo é até dia 20, depois de amanhã "
    "falamos.\n",
    "Cześć Ola, spotkanie w przyszły poniedziałek o 9:30. Termin oddania: do 20 marca, "
    "pojutrze zadzwonię.\n",
    "Plain text without any date in it, just words, numbers such as 12.5 kg or 3 × 4, and some "
    "more words to fill the line with ordinary content.\n",
};

// `paragraphs` must hold some text when `size` is above zero, or the outer loop would not end.
std::string build_text(const std::vector<const char*>& paragraphs, std::size_t size) {
    std::string text;
    // The size is tested once per full cycle, so the text can overshoot by nearly a whole set of
    // paragraphs before the cut.
    while (text.size() < size)
        for (const char* p : paragraphs) text += p;
    // An accented letter takes two bytes in UTF-8, so a cut at exactly `size` could split one. The
    // result may therefore be slightly shorter than `size`.
    text.resize(lumova::util::floor_char_boundary(text, size));
    return text;
}

void BM_FindDatesFrenchEmail(benchmark::State& state) {
    const std::string text = build_text({french_paragraph}, 10 * 1024);
    (void)lumova::detect::find_dates(text, today, "fr");  // the cache is built outside the loop
    std::size_t found = 0;
    for (auto _ : state) {
        auto mentions = lumova::detect::find_dates(text, today, "fr");
        found = mentions.size();
        benchmark::DoNotOptimize(mentions);
    }
    // Uses the length after the cut, not the requested one.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["mentions"] = static_cast<double>(found);
}
BENCHMARK(BM_FindDatesFrenchEmail)->Unit(benchmark::kMillisecond);

void BM_FindDatesMixed1MB(benchmark::State& state) {
    const std::string text = build_text(mixed_paragraphs, 1024 * 1024);
    (void)lumova::detect::find_dates("", today, "fr");
    std::size_t found = 0;
    for (auto _ : state) {
        auto mentions = lumova::detect::find_dates(text, today, "fr");
        found = mentions.size();
        benchmark::DoNotOptimize(mentions);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["mentions"] = static_cast<double>(found);
}
BENCHMARK(BM_FindDatesMixed1MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the first detection of a language list costs: every pattern built and compiled.
void BM_BuildDatePatterns(benchmark::State& state) {
    // The language list is made outside the loop, and the builder is called directly inside it, so
    // each round pays for a full build instead of meeting the cache used by `find_dates`.
    const auto languages = lumova::detect::date_languages("fr");
    for (auto _ : state) {
        auto patterns = lumova::detect::build_date_regexes(languages);
        benchmark::DoNotOptimize(patterns);
    }
}
BENCHMARK(BM_BuildDatePatterns)->Unit(benchmark::kMillisecond);

}  // namespace
