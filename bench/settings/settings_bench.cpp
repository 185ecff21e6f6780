// load_settings of a typical settings.json (signed-in account, profile, speed record), read from
// the store's kept content as every caller does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "settings/settings.hpp"
#include "settings/token_vault.hpp"

namespace fs = std::filesystem;
namespace st = lumova::settings;

namespace {

// Points the data directory at a new temporary folder, then saves a filled-in Settings through
// save_settings, so the benchmark loads a file in the store's own format. The environment must
// change before the save: otherwise the file would not land in that folder.
void write_typical_file() {
    // mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/lumova-settings-bench-XXXXXX";
    static const fs::path root = mkdtemp(tmpl);
    // Built after root and therefore destroyed before it at exit, so the path is still valid when
    // the folder is removed.
    static const struct Cleanup {
        ~Cleanup() {
            // The error_code overload reports failure without throwing, which matters inside a
            // destructor.
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } cleanup;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::unsetenv("LUMOVA_API_URL");
    ::unsetenv("LUMOVA_API_TOKEN");
    st::set_token_vault(nullptr);  // no secret store: the token is read from the file
    st::Settings s = st::default_settings();
    s.install_id = "0123456789abcdef0123456789abcdef";
    s.account = st::Account{"lea.martin@exemple.fr", "eyJhbGciOiJIUzI1NiJ9.jeton.signature"};
    s.account_me = nlohmann::ordered_json::parse(
        R"({"email":"lea.martin@exemple.fr","plan":"gratuit","usage":{"today":12,"limit":50}})");
    s.onboarded = s.autostart_initialized = s.alt_shortcuts = s.accounts = true;
    s.microphone = "alsa_input.usb-Logitech_USB_Headset-00.mono-fallback";
    s.disabled_suggestions = {"traduire", "extraire"};
    s.skill_modes = {{"dictee", st::EngineMode::Local}, {"resumer", st::EngineMode::Remote}};
    st::LocalSpeed speed{.tokens_per_second = 18.4,
                         .read_tokens_per_second = 240.0,
                         .model = "gemma-4-E2B_q4_0-it.gguf",
                         .machine = "a1b2c3",
                         .measured_at_ms = 1765000000000};
    // Samples are one hour apart: write speed climbs from 18.0 to 19.4 and read speed from 230 to
    // 244, the last stamp 14 hours after the first.
    for (int i = 0; i < 15; ++i)
        speed.samples.push_back({.write = 18.0 + i * 0.1,
                                 .read = 230.0 + i,
                                 .load = 2.5,
                                 .at_ms = 1765000000000ull + i * 3600000ull});
    speed.load_seconds = 2.5;
    s.local_speed = speed;
    s.language = "fr";
    s.profile = {.job = "Assistante de direction",
                 .signature = "Léa Martin\nSociété Exemple\n01 23 45 67 89",
                 .sites = {"https://exemple.fr", "https://boutique.exemple.fr"},
                 .name = "Léa Martin",
                 .company = "Société Exemple",
                 .register_ = st::Register::Vous};
    (void)st::save_settings(s);
}

void BM_load_settings(benchmark::State& state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static initialiser writes the file on the first call only, outside the timed loop.
    static const bool ready = (write_typical_file(), true);
    (void)ready;
    for (auto _ : state) {
        st::Settings s = st::load_settings();
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_load_settings);

}  // namespace
