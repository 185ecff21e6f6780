// A summon with nothing selected and a copied 3840×2160 screenshot-like PNG as the recent copy,
// against the same summon with a short copied text (which never stands in: the bar opens empty);
// and the picture's own part (its read from the clipboard, shrunk to the model's size, made a
// JPEG) against ImageMagick's `convert in.png -resize 896x896 -quality 85 out.jpg` on the same
// file. Each row alternates its two sides and reports their medians and ratio. The fake portal
// on a private bus, X clipboard owners of ours, the shell's queue turned by a thread of the bench.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "fakes/portal/portal_bus.hpp"
#include "log/log.hpp"
#include "os/clipboard_picture.hpp"
#include "os/desktop.hpp"
#include "os/gui_pump.hpp"
#include "os/portal/registry.hpp"
#include "os/portal/session.hpp"
#include "os/portal/shortcuts.hpp"
#include "os/selection.hpp"
#include "os/summon_flow.hpp"
#include "settings/settings.hpp"
#include "shell/bare_app.hpp"
#include "shell/clipboard_read.hpp"
#include "util/process.hpp"

using namespace lumova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using test::GuiPump;

fs::path root() {
    static const fs::path r = [] {
        auto r = fs::temp_directory_path() / ("lumova-picture-bench-" + std::to_string(getpid()));
        fs::create_directories(r / "data");
        ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
        log::set_log_path(r / "lumova.log");
        os::portal::set_sandbox_files({r / "no-flatpak-info", r / "no-cgroup"});
        auto s = settings::load_settings();
        s.onboarded = true;
        (void)settings::save_settings(s);
        return r;
    }();
    return r;
}

// A desktop of flat panels and windows holding lines of small dark marks, as a screenshot is:
// large even areas, sharp edges and text.
fs::path screenshot_png() {
    const auto path = root() / "screenshot.png";
    if (fs::exists(path)) return path;
    const int w = 3840, h = 2160;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    auto* px = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    auto fill = [&](int x0, int y0, int x1, int y1, guchar r, guchar g, guchar b) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                guchar* p = px + y * stride + x * 4;
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
    };
    for (int y = 0; y < h; ++y)  // the wallpaper: a soft vertical gradient
        fill(0, y, w, y + 1, static_cast<guchar>(40 + y * 60 / h), 70,
             static_cast<guchar>(120 - y * 40 / h));
    fill(0, 0, w, 56, 32, 32, 36);  // the top panel
    std::mt19937 rng(7);
    const struct {
        int x, y, w, h;
    } windows[] = {{120, 140, 2200, 1500}, {1800, 500, 1900, 1450}, {400, 1200, 1300, 850}};
    for (const auto& win : windows) {
        fill(win.x, win.y, win.x + win.w, win.y + 64, 222, 222, 226);  // title bar
        fill(win.x, win.y + 64, win.x + win.w, win.y + win.h, 252, 252, 252);
        for (int line = win.y + 110; line + 20 < win.y + win.h - 40; line += 38) {
            int x = win.x + 40;
            const int end = win.x + 80 + static_cast<int>(rng() % (win.w - 160));
            while (x < end) {  // words of glyph-like marks
                const int word = 20 + static_cast<int>(rng() % 90);
                for (int gx = x; gx < std::min(x + word, end); gx += 11) {
                    const int gh = 14 + static_cast<int>(rng() % 8);
                    fill(gx, line + 22 - gh, gx + 2 + static_cast<int>(rng() % 6), line + 22, 30,
                         30, 40);
                }
                x += word + 16;
            }
        }
    }
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

fs::path short_text() {
    const auto path = root() / "text.txt";
    std::ofstream(path) << "Bonjour Marc";
    return path;
}

// xclip holding the clipboard with one content, until it is dropped.
class Owner {
public:
    Owner(const std::string& type, const fs::path& file) {
        util::Command c;
        c.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()};
        c.kill_with_parent = true;
        if (auto child = util::spawn_process(c)) child_ = std::move(*child);
    }
    ~Owner() {
        if (child_) {
            child_->kill(SIGTERM);
            child_->wait();
        }
    }
    bool ok() const { return child_.has_value(); }

private:
    std::optional<util::Child> child_;
};

// Until the clipboard serves the content: a text, or PNG bytes.
bool served(shell::App& app, bool picture) {
    const auto end = Clock::now() + 10s;
    while (Clock::now() < end) {
        if (picture ? app.read_clipboard_png().has_value() : app.read_clipboard_text().has_value())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool display_ready() {
    static const bool ready = gtk_init_check(nullptr, nullptr) && shell::clipboard_change_count();
    return ready;
}

void forget_portal() {
    os::portal::reset_shortcuts();
    os::portal::reset_portal_session();
    os::portal::reset_registration();
    os::portal::reset_portal_client();
}

}  // namespace

static void BM_SummonCopiedScreenshotAgainstCopiedText(benchmark::State& state) {
    (void)root();
    if (!display_ready()) {
        state.SkipWithError("no X display with XFixes");
        return;
    }
    const auto png = screenshot_png();
    const auto text = short_text();
    // Nothing selected: the application copies nothing, so the whole capture schedule passes.
    test::PortalBus bus(nlohmann::json{{"held", "texte gardé"}});
    forget_portal();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    app.manage(std::make_shared<const os::portal::SessionHooks>(
        os::portal::SessionHooks{&os::start_selection_transfer_server}));
    app.manage(std::make_shared<const os::ClipboardWatch>());
    if (!os::portal::ensure_portal_session(app)) {
        state.SkipWithError("no session");
        return;
    }
    const auto log_path = root() / "lumova.log";
    std::vector<double> picture_ms, text_ms;
    std::size_t offered = 0;
    for (auto _ : state) {
        for (const bool picture : {true, false}) {
            Owner owner(picture ? "image/png" : "UTF8_STRING", picture ? png : text);
            if (!owner.ok() || !served(app, picture)) {
                state.SkipWithError("the clipboard owner did not serve");
                return;
            }
            os::testing::reset_last_summon();
            os::portal::keys_released().store(true);
            const auto before = fs::exists(log_path) ? fs::file_size(log_path) : 0;
            const auto t0 = Clock::now();
            os::run_summon(app);
            const auto took = ms(Clock::now() - t0);
            (picture ? picture_ms : text_ms).push_back(took);
            std::ifstream in(log_path);
            in.seekg(static_cast<std::streamoff>(before));
            const std::string logged{std::istreambuf_iterator<char>(in), {}};
            if (picture && logged.find("1 fichier(s), Clipboard") != std::string::npos) ++offered;
            std::this_thread::sleep_for(700ms);  // past the repeat window
        }
    }
    const double p = median(picture_ms), t = median(text_ms);
    state.counters["picture_ms"] = p;
    state.counters["text_ms"] = t;
    state.counters["ratio"] = t > 0 ? p / t : 0;
    state.counters["offered"] = static_cast<double>(offered);
    if (offered != picture_ms.size()) state.SkipWithError("the copied picture was not offered");
    forget_portal();
}
BENCHMARK(BM_SummonCopiedScreenshotAgainstCopiedText)
    ->Iterations(7)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

static void BM_PicturePartAgainstConvert(benchmark::State& state) {
    (void)root();
    if (!display_ready()) {
        state.SkipWithError("no X display with XFixes");
        return;
    }
    // The Debian package's own program: another `convert` earlier on the PATH may be a stand-in.
    const fs::path convert = "/usr/bin/convert";
    if (!fs::exists(convert)) {
        state.SkipWithError("ImageMagick is not installed (/usr/bin/convert)");
        return;
    }
    const auto png = screenshot_png();
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    Owner owner("image/png", png);
    if (!owner.ok() || !served(app, true)) {
        state.SkipWithError("the clipboard owner did not serve");
        return;
    }
    const auto out = root() / "out.jpg";
    std::vector<double> part_ms, convert_ms;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto picture = os::read_clipboard_picture(app, media::model_picture_side);
        auto input = picture ? os::copied_picture_input(*picture) : std::nullopt;
        part_ms.push_back(ms(Clock::now() - t0));
        if (!input) {
            state.SkipWithError("the picture was not read");
            return;
        }
        util::Command c;
        c.argv = {convert.string(), png.string(), "-resize",   "896x896",
                  "-quality",       "85",         out.string()};
        t0 = Clock::now();
        auto ran = util::run_process(c, {}, 60s);
        convert_ms.push_back(ms(Clock::now() - t0));
        if (!ran || ran->status != 0) {
            state.SkipWithError("convert failed");
            return;
        }
    }
    const double p = median(part_ms), c = median(convert_ms);
    state.counters["part_ms"] = p;
    state.counters["convert_ms"] = c;
    state.counters["ratio"] = c > 0 ? p / c : 0;
}
BENCHMARK(BM_PicturePartAgainstConvert)
    ->Iterations(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
