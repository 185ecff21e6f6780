// Prompt assembly for a 2,000-character request with a full profile, a company sheet and a
// 40-word vocabulary, in both forms.
#include <benchmark/benchmark.h>

#include <string>

#include "i18n/language.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"

namespace {

using namespace lumova::skills;

// The loop stops at the first whole paragraph that reaches 2,000 bytes, so the cut has enough to
// take and the request keeps one length even if the paragraph is reworded.
std::string request_text() {
    const std::string paragraph =
        "Bonjour Madame Martin, suite à notre échange de mardi, je vous confirme la livraison des "
        "quarante postes Kubernetes prévue le 14 mars à l'entrepôt de Villeurbanne. Pourriez-vous "
        "nous indiquer le nom du responsable sur place ? ";
    std::string text;
    while (text.size() < 2000) text += paragraph;
    return text.substr(0, 2000);
}

WriterContext writer() {
    WriterContext w;
    w.name = "Jean Dupont";
    w.company = "Acme";
    w.job = "responsable logistique";
    w.signature = "Jean Dupont\nResponsable logistique\nAcme — 12 rue de la Paix, 75002 Paris";
    for (int i = 0; i < 30; ++i)
        w.sheet_text += "Acme livre des postes informatiques et des serveurs en France, ligne " +
                        std::to_string(i) + ".\n";
    // Fills Produit1000 to Produit1039; two entries are then overwritten in place, so the count
    // stays at 40.
    for (int i = 0; i < 40; ++i) w.vocabulary.push_back("Produit" + std::to_string(1000 + i));
    // This word and the next occur in the request text, so the vocabulary mixes two terms the
    // request uses with 38 it does not.
    w.vocabulary[7] = "Kubernetes";
    w.vocabulary[8] = "Villeurbanne";
    w.register_word = "vouvoiement";
    return w;
}

void run(benchmark::State& state, const char* skill, bool local) {
    lumova::i18n::set_ui_language("fr");
    load_skills();
    Request r;
    r.skill = skill;
    r.text = request_text();
    r.choice = "Accepter";
    r.app = "Outlook";
    r.writer = writer();
    // Language, skills and request are prepared before the loop, so the figure covers prompt
    // assembly alone.
    for (auto _ : state) {
        auto messages = build_skill_prompt(r, local);
        // Keeps the compiler from dropping a result nobody reads.
        benchmark::DoNotOptimize(messages);
    }
}

void BM_Repondre_Local(benchmark::State& s) { run(s, "repondre", true); }
// Same request as the case above with only the flag changed, so the gap between the two is the
// cost of the form.
void BM_Repondre_Cloud(benchmark::State& s) { run(s, "repondre", false); }
void BM_Corriger_Local(benchmark::State& s) { run(s, "corriger", true); }
void BM_Traduire_Local(benchmark::State& s) { run(s, "traduire", true); }

}  // namespace

BENCHMARK(BM_Repondre_Local)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Repondre_Cloud)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Corriger_Local)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Traduire_Local)->Unit(benchmark::kMicrosecond);
