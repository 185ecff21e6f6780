// The clipboard fingerprint alone, and the accelerator checks.
#include <benchmark/benchmark.h>

#include "os/clipboard_fingerprint.hpp"
#include "os/portal/shortcuts.hpp"
#include "shell/accelerator.hpp"

// Each benchmark builds any large input before its loop, so only the calls are timed, and hands
// every result to DoNotOptimize so the compiler cannot drop the work.
static void BM_FingerprintText1MiB(benchmark::State& state) {
    std::string text(1 << 20, 'a');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    for (auto _ : state) benchmark::DoNotOptimize(lumova::os::fingerprint_text(text));
}
BENCHMARK(BM_FingerprintText1MiB);

static void BM_FingerprintPicture4K(benchmark::State& state) {
    // Four bytes per pixel: 3840 × 2160 × 4 = 33,177,600 bytes, all the same value.
    std::string rgba(3840u * 2160 * 4, '\x7f');
    for (auto _ : state) benchmark::DoNotOptimize(lumova::os::fingerprint_image(3840, 2160, rgba));
}
BENCHMARK(BM_FingerprintPicture4K);

static void BM_ParseAndValidate(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumova::shell::parse_accelerator("CommandOrControl+Shift+K"));
        benchmark::DoNotOptimize(lumova::os::portal::validate_shortcut("Alt+K"));
    }
}
BENCHMARK(BM_ParseAndValidate);
