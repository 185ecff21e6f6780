// A summon with nothing selected and a copied 3840×2160 screenshot-like PNG (our clipboard owner's)
// as the recent copy,
// against the same summon with a short copied text (which never stands in: the bar opens empty);
// and the picture's own part (its read from the clipboard, shrunk to the model's size, made a
// JPEG) against ImageMagick's `convert in.png -resize 896x896 -quality 85 out.jpg` on the same
// file. Each row alternates its two sides and reports their medians and ratio. The fake portal
// on a private bus, X clipboard owners of ours, the shell's queue turned by a thread of the bench.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "fakes/portal/portal_bus.hpp"
#include "log/log.hpp"
#include "onboarded_home.hpp"
#include "os/clipboard_picture.hpp"
#include "os/desktop.hpp"
#include "os/gui_pump.hpp"
#include "os/portal/registry.hpp"
#include "os/portal/session.hpp"
#include "os/portal/shortcuts.hpp"
#include "os/selection.hpp"
#include "os/state.hpp"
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
    static const fs::path r = bench::make_onboarded_home("lumova-picture-bench-");
    return r;
}

fs::path short_text() {
    const auto path = root() / "text.txt";
    std::ofstream(path) << "Bonjour Marc";
    return path;
}

// A clipboard owner holding one content until it is dropped: our screenshot-like 3840x2160 PNG
// (about 4 MB), or xclip with a file's text.
class Owner {
public:
    explicit Owner(bool picture) {
        util::Command c;
        if (picture)
            c.argv = {LUMOVA_FAKE_CLIPBOARD_OWNER, "screenshot-png", "3840", "2160"};
        else
            c.argv = {"xclip", "-quiet",      "-selection", "clipboard",
                      "-t",    "UTF8_STRING", "-i",         short_text().string()};
        c.stdin_mode = util::Stdio::Pipe;
        c.stdout_mode = util::Stdio::Pipe;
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
    // Nothing selected: the application copies nothing, so the whole capture schedule passes.
    test::PortalBus bus(nlohmann::json{{"copy", {{"never", true}}}, {"held", "texte gardé"}});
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
            Owner owner(picture);
            if (!owner.ok() || !served(app, picture)) {
                state.SkipWithError("the clipboard owner did not serve");
                return;
            }
            // As the watcher would have, a second after the copy: the copy is recent and known.
            {
                os::ClipboardStateLock clip;
                clip->fingerprint = 0;
            }
            os::sample_clipboard_now(app);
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
    // Without it the part alone is measured.
    const fs::path convert = "/usr/bin/convert";
    const bool peer = fs::exists(convert);
    GuiPump pump{200us};
    shell::App app = test::bare_app();
    Owner owner(true);
    if (!owner.ok() || !served(app, true)) {
        state.SkipWithError("the clipboard owner did not serve");
        return;
    }
    const auto png = root() / "screenshot.png";  // the same bytes for convert
    std::ofstream(png, std::ios::binary) << *app.read_clipboard_png();
    const auto out = root() / "out.jpg";
    std::vector<double> part_ms, convert_ms, read_ms, decode_ms, jpeg_ms;
    for (auto _ : state) {
        // What read_clipboard_picture does, step by step, then the JPEG.
        auto t0 = Clock::now();
        auto bytes = os::read_clipboard_png_bytes(app);
        const auto t1 = Clock::now();
        auto picture =
            bytes ? os::decode_clipboard_png(*bytes, media::model_picture_side) : std::nullopt;
        const auto t2 = Clock::now();
        auto input = picture ? os::copied_picture_input(*picture) : std::nullopt;
        const auto t3 = Clock::now();
        part_ms.push_back(ms(t3 - t0));
        read_ms.push_back(ms(t1 - t0));
        decode_ms.push_back(ms(t2 - t1));
        jpeg_ms.push_back(ms(t3 - t2));
        if (!input) {
            state.SkipWithError("the picture was not read");
            return;
        }
        if (!peer) continue;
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
    state.counters["read_ms"] = median(read_ms);
    state.counters["decode_ms"] = median(decode_ms);
    state.counters["jpeg_ms"] = median(jpeg_ms);
    state.counters["convert_ms"] = c;
    state.counters["ratio"] = c > 0 ? p / c : 0;
    if (!peer) state.SetLabel("no /usr/bin/convert: the part alone");
}
BENCHMARK(BM_PicturePartAgainstConvert)
    ->Iterations(9)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
