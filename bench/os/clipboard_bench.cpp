// A 3840×2160 PNG on the X clipboard: the time the GUI thread spends on one read (its longest
// heartbeat gap), the whole read with the decoding, and `xclip -o -t image/png` beside it.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <vector>

#include "os/clipboard_picture.hpp"
#include "shell/app.hpp"
#include "util/process.hpp"

using namespace lumova;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Two benchmarks read the same 4K PNG from the X clipboard, one through the application's own
// reader and one through an xclip child. Both begin with setup, which builds the shell, writes the
// picture and starts the xclip process that owns the selection. These three objects live at file
// scope, so the second benchmark reuses what the first one prepared. In read_once the reader runs
// on a worker while the calling thread turns the default GLib context and measures its own gaps.
std::optional<shell::App> app;
std::optional<util::Child> server;
fs::path png;

bool setup() {
    if (app) return true;
    shell::ShellConfig config;
    config.argv = {"os_clipboard_bench"};
    config.single_instance = false;
    shell::AppContext context;
    context.product_name = "lumova";
    context.identifier = "io.lumova.desktop.clipbench";
    auto built = shell::build_shell(config, context);
    if (!built || !built->app) return false;
    app = *built->app;
    // The process id in the name keeps two runs at the same time from writing the same file.
    png = fs::temp_directory_path() / ("lumova-bench-" + std::to_string(getpid()) + ".png");
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3840, 2160);
    auto* px = gdk_pixbuf_get_pixels(pixbuf);
    auto stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < 2160; ++y) {
        // Here x counts bytes, four to a pixel, so a row has 15,360 of them. The pattern varies
        // with both coordinates, since a flat picture would compress to almost nothing. Rows are
        // reached through the stride because gdk-pixbuf may pad them.
        for (int x = 0; x < 3840 * 4; ++x)
            px[y * stride + x] = static_cast<guchar>((x * 7) ^ (y * 13));
    }
    gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, "compression", "1", nullptr);
    g_object_unref(pixbuf);
    util::Command c;
    // With -quiet xclip stays in the foreground, so the child held in server is the process that
    // owns the selection.
    c.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", png.string()};
    c.kill_with_parent = true;
    auto child = util::spawn_process(c);
    if (!child) return false;
    server = std::move(*child);
    // Gives xclip time to load the file and take the selection before the first read.
    g_usleep(500 * 1000);
    return true;
}

// One read from a worker while this (GUI) thread turns the loop; returns the longest gap
// between two turns.
std::pair<double, bool> read_once() {
    // The async policy forces a real thread. A deferred task would never become ready in the loop
    // below, which would then not end.
    auto future = std::async(std::launch::async, [] { return os::read_clipboard_picture(*app); });
    double longest = 0;
    auto last = Clock::now();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // FALSE makes the turn non-blocking: a blocking one would count idle waiting as a gap and
        // could sleep past the end of the read.
        g_main_context_iteration(nullptr, FALSE);
        auto now = Clock::now();
        // With turns ending at 1, 3 and 10 ms, the gaps are 1, 2 and 7 ms and the result is 7.
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return {longest, future.get().has_value()};
}
}  // namespace

static void BM_ReadClipboardPicture4K(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no shell or no xclip");
        return;
    }
    read_once();  // the first read also sets up the display's clipboard machinery
    double worst_gui = 0;
    std::vector<double> gaps;
    int ok = 0;
    for (auto _ : state) {
        auto [gui, got] = read_once();
        worst_gui = std::max(worst_gui, gui);
        gaps.push_back(gui);
        ok += got;
    }
    std::sort(gaps.begin(), gaps.end());
    state.counters["gui_ms_max"] = worst_gui;
    // Five sorted gaps give index 2, the middle one.
    state.counters["gui_ms_median"] = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    state.counters["read"] = ok;
}
BENCHMARK(BM_ReadClipboardPicture4K)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_XclipOutPicture4K(benchmark::State& state) {
    if (!setup()) {
        state.SkipWithError("no shell or no xclip");
        return;
    }
    for (auto _ : state) {
        util::Command c;
        c.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "image/png"};
        c.stdout_mode = util::Stdio::Pipe;
        auto child = util::spawn_process(c);
        std::string out;
        char buf[65536];
        while (true) {
            // The GUI loop is not needed here: xclip talks to xclip.
            auto n = ::read(child->stdout_fd(), buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        // The wait comes after the pipe is drained: waiting first could hang, with xclip blocked
        // on a full pipe.
        child->wait();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_XclipOutPicture4K)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
