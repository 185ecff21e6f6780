// The statistical identifier's path of detect_language on a 2,000-character text, in a process
// whose allocator runs with glibc's defaults or with the program's settings (two builds of this
// file), since each call allocates and frees the identifier's scratch memory.
#include <benchmark/benchmark.h>

#include <string>

#include "i18n/language_detect.hpp"
#include "util/allocator.hpp"
#include "util/text.hpp"

namespace {

#ifdef LUMOVA_TUNED_ALLOCATOR
const bool tuned = lumova::util::tune_allocator();
#endif

void BM_DetectLanguageIdentifierPath(benchmark::State& state) {
    std::string text;
    const std::string paragraph =
        "Hyvää huomenta, lähetän teille tarjouksen keittiöremontista. Sovitut hinnat löytyvät "
        "sivulta kaksi, ja asennus voisi alkaa maanantaina kuudestoista marraskuuta. ";
    while (lumova::util::scalar_count(text) < 2000) text += paragraph;
    text = std::string(lumova::util::take_scalars(text, 2000));
    for (auto _ : state) benchmark::DoNotOptimize(lumova::i18n::detect_language(text));
}
BENCHMARK(BM_DetectLanguageIdentifierPath)->Unit(benchmark::kMicrosecond);

}  // namespace
