// The bar's engine badge as a summon over selected files draws it, in the real shell with the real
// pages and core: the local engine failed (no model on disk, its download refused). A picture
// goes to the local engine only, so the core places it there and the badge must say the local AI
// is unavailable with the destructive red dot, not the local green one; a file nothing can read
// is the core's own unavailable placement, red too; and whatever a plain document gets, the
// pixel under its dot is the colour its state names. The colour is read from what the web view
// painted.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/generated_context.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/wiring.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/start.hpp"
#include "os/desktop.hpp"
#include "os/summon_flow.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// The theme's colours of the dot's three states.
Rgb state_colour(const std::string& state) {
    if (state == "local") return {0x17, 0x91, 0x4f};
    if (state == "remote") return {0x2f, 0x5b, 0xff};
    return {0xd2, 0x3b, 0x3b};
}

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 24 && std::abs(a.g - b.g) <= 24 && std::abs(a.b - b.b) <= 24;
}

// A picture the web view wrote: its size and one opaque pixel, if that pixel is one.
struct Painted {
    int width = 0, height = 0;
    std::optional<Rgb> pixel;
};
Painted pixel_at(const fs::path& png, int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    Painted out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        out.width = cairo_image_surface_get_width(s);
        out.height = cairo_image_surface_get_height(s);
    }
    if (x >= 0 && y >= 0 && x < out.width && y < out.height) {
        const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(row)[x];
        // Premultiplied ARGB in native order: an opaque pixel holds its colour as it is.
        if (px >> 24 == 0xff)
            out.pixel = Rgb{static_cast<int>(px >> 16 & 0xff), static_cast<int>(px >> 8 & 0xff),
                            static_cast<int>(px & 0xff)};
    }
    cairo_surface_destroy(s);
    return out;
}

// Each dot is a vivid colour; the card, its text and its rules are white, grey or ink.
bool vivid(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 80; }

// A real 64 × 48 PNG, drawn by cairo.
void write_picture(const fs::path& path) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 48);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.9, 0.4, 0.1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
    cairo_rectangle(cr, 8, 8, 24, 16);
    cairo_fill(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

template <class F>
void off_gui(F fn) {
    auto done = std::async(std::launch::async, fn);
    ASSERT_TRUE(
        pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, page_limit));
    done.get();
}

// The badge as the page holds it: its text and its dot's state and centre, or null.
constexpr const char* badge_js =
    "const b = document.querySelector('[data-testid=engine-button] [data-testid=engine-badge]');"
    " const d = b && b.querySelector('[data-testid=engine-dot]'); if (!d) return null;"
    " const r = d.getBoundingClientRect();"
    " return {text: b.textContent, state: d.dataset.state, width: innerWidth, height: innerHeight,"
    " x: Math.floor(r.left + r.width / 2), y: Math.floor(r.top + r.height / 2)};";

struct Case {
    const char* name;
    const char* file;
    const char* badge;  // the text the badge settles on; null: whatever the core places
    const char* state;  // the dot's state; null: whatever the core places
};

}  // namespace

TEST(EngineBadge, TheDotIsTheColourOfTheEnginesStateWithTheLocalEngineFailed) {
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos)
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    lumova::fakes::FakeCloud cloud;
    char tmpl[] = "/tmp/lumova-engine-badge-gui-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    for (const char* dir : {"config", "data", "cache", "fichiers"})
        fs::create_directories(home / dir);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "GDK_SCALE"}) ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    ASSERT_TRUE(lumova::settings::update_settings([](lumova::settings::Settings& s) {
        s.engine_mode = lumova::settings::EngineMode::Auto;
        s.onboarded = true;
    }));
    // The model's hub refuses: every start of the engine fails at its download.
    auto files = lumova::llm::builtin_model_files();
    files.main.url = "http://127.0.0.1:1/modele.gguf";
    files.main.size = 6;
    files.main.sha256.clear();
    lumova::llm::set_active_model_files(files);

    const fs::path folder = home / "fichiers";
    write_picture(folder / "capture.png");
    // A picture's signature over bytes no decoder takes.
    std::ofstream(folder / "abime.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(200, '\x5a');
    std::ofstream(folder / "note.txt") << "Bonjour, je suis passé hier au bureau pour le devis.";

    auto built = lumova::test::build_wired_shell(lumova::lib::default_wiring(), assets,
                                                 "engine_badge_gui_test",
                                                 "io.lumova.desktop.enginebadgeguitest");
    ASSERT_TRUE(built) << built.error();
    lumova::shell::App app = *built;
    auto engine = app.state<lumova::llm::Engine>();
    ASSERT_TRUE(engine);
    if (lumova::llm::ensure_ram_gb() < 7.0) GTEST_SKIP() << "too little memory for the local AI";
    const auto failed = [&] {
        return !engine->starting.load() && lumova::llm::current_engine_status(*engine).kind ==
                                               lumova::llm::EngineStatus::Kind::Error;
    };
    lumova::llm::spawn_engine_start(*engine);
    ASSERT_TRUE(pump_until(failed, page_limit));

    auto* view = lumova::shell::testing::web_view(app, "popup");
    ASSERT_TRUE(pump_until(
        [&] {
            return run_js(view, "return !!window.__LUMOVA__ && document.readyState === 'complete';",
                          5s) == json(true);
        },
        page_limit));

    const Case cases[] = {
        {"a picture", "capture.png", "IA locale · indisponible", "unavailable"},
        {"a file nothing can read", "abime.png", "IA indisponible", "unavailable"},
        {"a plain document", "note.txt", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.file).string();
        lumova::os::set_summon_seams({.capture = [path](lumova::shell::App&) {
            return std::optional<lumova::os::SelectionCapture>(lumova::os::SelectionCapture{
                .kind = lumova::os::SelectionCapture::Kind::Files, .paths = {path}});
        }});
        lumova::os::testing::reset_last_summon();
        // The summon also restarts the failed engine in the background; the badge is read once
        // that start has failed again and the page shows it, and read again after the capture.
        off_gui([&] { lumova::os::run_summon(app); });
        json badge;
        std::optional<Rgb> painted;
        bool looked = false;  // the last look reached the bar's picture
        const fs::path shot = home / "barre.png";
        const bool settled = pump_until(
            [&] {
                auto b = run_js(view, badge_js, 5s);
                painted.reset();
                looked = false;
                if (!b || !b->is_object()) return false;
                badge = *b;
                if (!failed()) return false;
                if (c.badge && (*b)["text"] != c.badge) return false;
                if (c.state && (*b)["state"] != c.state) return false;
                if (!lumova::shell::testing::snapshot_png(app, "popup", shot)) return false;
                looked = true;
                // The window may still be taking the card's new height: a picture of the page
                // as it is laid out now, with a dot's colour where the dot is.
                const auto picture = pixel_at(shot, (*b)["x"].get<int>(), (*b)["y"].get<int>());
                painted = picture.pixel;
                if (picture.width != (*b)["width"] || picture.height != (*b)["height"] ||
                    !painted || !vivid(*painted))
                    return false;
                // A start between the two looks may have redrawn the badge: look again.
                return run_js(view, badge_js, 5s) == b && failed();
            },
            page_limit);
        if (!settled) {
            const fs::path kept = fs::path(LUMOVA_BINARY_DIR) / "test-artefacts" /
                                  ("engine-badge-" + fs::path(c.file).stem().string() + ".png");
            std::error_code ec;
            fs::create_directories(kept.parent_path(), ec);
            (void)lumova::shell::testing::snapshot_png(app, "popup", kept);
            FAIL() << "badge last seen " << badge.dump()
                   << (!looked   ? ""
                       : painted ? (vivid(*painted) ? "" : ", no dot's colour under it")
                                 : ", no opaque pixel under its dot")
                   << "; the bar's last picture: " << kept;
        }

        const auto state = badge["state"].get<std::string>();
        const Rgb want = state_colour(state);
        EXPECT_TRUE(near(*painted, want)) << badge.dump() << ": painted #" << std::hex << painted->r
                                          << " " << painted->g << " " << painted->b;
        std::printf("%s: \"%s\", dot %s painted %02x%02x%02x\n", c.name,
                    badge["text"].get<std::string>().c_str(), state.c_str(), painted->r, painted->g,
                    painted->b);
    }
    lumova::os::set_summon_seams({});
    std::error_code ec;
    fs::remove_all(home, ec);
}
