// The clipboard fingerprint and watcher against a real X clipboard (Xvfb, xclip as the other
// application), the shell's GUI thread pumped by the test.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "os/clipboard_fingerprint.hpp"
#include "os/clipboard_picture.hpp"
#include "os/desktop.hpp"
#include "os/state.hpp"
#include "shell/app.hpp"
#include "shell/clipboard_read.hpp"
#include "util/process.hpp"

using namespace lumova;
namespace fs = std::filesystem;

namespace {

std::optional<shell::App> the_app;
std::optional<util::Child> x_server;

bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(500);
    }
    return true;
}

// Runs fn on another thread while the GUI loop turns; counts the loop's heartbeats meanwhile.
template <class F>
auto off_gui(F fn, int* heartbeats = nullptr) {
    auto future = std::async(std::launch::async, fn);
    int beats = 0;
    guint tick = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &beats);
    pump_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    g_source_remove(tick);
    if (heartbeats) *heartbeats = beats;
    return future.get();
}

class Xclip {
public:
    Xclip(const std::string& type, const fs::path& file) {
        util::Command c;
        c.argv = {"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()};
        c.kill_with_parent = true;
        auto child = util::spawn_process(c);
        if (child) child_ = std::move(*child);
    }
    ~Xclip() {
        if (child_) {
            child_->kill(SIGTERM);
            child_->wait();
        }
    }
    bool ok() const { return child_.has_value(); }

private:
    std::optional<util::Child> child_;
};

class WatcherGui : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An X server of this process's own: the clipboard is shared by everything on a display.
        util::Command x;
        x.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"};
        x.stdout_mode = util::Stdio::Pipe;
        x.kill_with_parent = true;
        auto child = util::spawn_process(x);
        ASSERT_TRUE(child);
        std::string display;
        char c;
        while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') display += c;
        ASSERT_FALSE(display.empty());
        x_server = std::move(*child);
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        shell::ShellConfig config;
        config.argv = {"os_watcher_gui_test"};
        config.single_instance = false;
        shell::AppContext context;
        context.product_name = "lumova";
        context.identifier = "io.lumova.desktop.watchertest";
        auto built = shell::build_shell(config, context);
        ASSERT_TRUE(built) << built.error();
        the_app = *built->app;
    }
    void SetUp() override {
        if (!util::find_in_path("xclip")) GTEST_SKIP() << "xclip is not installed";
        ASSERT_TRUE(the_app);
        dir_ = fs::temp_directory_path() / ("lumova-watch-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        os::reset_picture_cache();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path file(const std::string& name, const std::string& bytes) {
        auto p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // Waits until the X clipboard serves `type` (xclip takes the selection on its own time).
    void wait_served(const std::function<bool()>& served) {
        ASSERT_TRUE(pump_until(served, std::chrono::seconds(5)));
    }
    fs::path dir_;
};

}  // namespace

TEST_F(WatcherGui, NoHandleGivesZeroAndTextHashesItsBytes) {
    EXPECT_EQ(off_gui([] { return os::hash_clipboard(*the_app); }), 0u);  // not watched yet
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    Xclip clip("UTF8_STRING", file("t.txt", "bonjour l'été"));
    ASSERT_TRUE(clip.ok());
    auto expected = os::fingerprint_text("bonjour l'été");
    wait_served([&] { return off_gui([] { return os::hash_clipboard(*the_app); }) == expected; });
}

TEST_F(WatcherGui, TheWatcherSeesACopyWithinASampleAndEndsOnExit) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    Xclip first("UTF8_STRING", file("a.txt", "premier"));
    wait_served([&] {
        return off_gui([] { return os::hash_clipboard(*the_app); }) ==
               os::fingerprint_text("premier");
    });
    {
        os::ClipboardStateLock state;
        state->fingerprint = os::fingerprint_text("premier");
        state->changed_at.reset();
    }
    os::exiting().store(false);
    os::watcher_running().store(true);
    std::thread watcher(os::clipboard_watcher, *the_app);
    // The same content: no change.
    g_usleep(1200 * 1000);
    pump_until([] { return false; }, std::chrono::milliseconds(600));
    {
        os::ClipboardStateLock state;
        EXPECT_FALSE(state->changed_at);
    }
    Xclip second("UTF8_STRING", file("b.txt", "premier!"));
    EXPECT_TRUE(pump_until([] {
        os::ClipboardStateLock state;
        return state->changed_at.has_value();
    }));
    {
        os::ClipboardStateLock state;
        EXPECT_EQ(state->fingerprint, os::fingerprint_text("premier!"));
    }
    os::exiting().store(true);
    EXPECT_TRUE(pump_until([] { return !os::watcher_running().load(); }, std::chrono::seconds(2)));
    watcher.join();
    os::exiting().store(false);
}

// The owner's second counts from the moment the GUI thread sends the request: a loop busy for
// longer than that first still gets the answer, and the owner is not taken for a silent one.
TEST_F(WatcherGui, AReadAskedWhileTheGuiThreadIsBusyStillGetsItsAnswer) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    Xclip clip("UTF8_STRING", file("busy.txt", "pendant une longue tâche"));
    ASSERT_TRUE(clip.ok());
    wait_served([&] {
        return off_gui([] { return the_app->read_clipboard_text(); }) ==
               std::optional<std::string>("pendant une longue tâche");
    });
    const auto asked = std::chrono::steady_clock::now();
    auto reading = std::async(std::launch::async, [] { return the_app->read_clipboard_text(); });
    // The GUI thread does not turn until the owner's limit has passed since the read was asked.
    std::this_thread::sleep_until(asked + shell::clipboard_read_limit +
                                  std::chrono::milliseconds(200));
    ASSERT_TRUE(pump_until(
        [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(reading.get(), std::optional<std::string>("pendant une longue tâche"));
    EXPECT_FALSE(shell::clipboard_owner_hung());
}

TEST_F(WatcherGui, APictureIsHashedOffTheGuiThreadWhileTheLoopKeepsTicking) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    const int w = 640, h = 360;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    auto* px = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::string rgba;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            guchar* p = px + y * stride + x * 4;
            p[0] = static_cast<guchar>(x);
            p[1] = static_cast<guchar>(y);
            p[2] = static_cast<guchar>(x ^ y);
            p[3] = 255;
            rgba.append(reinterpret_cast<char*>(p), 4);
        }
    }
    auto png = dir_ / "p.png";
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    Xclip clip("image/png", png);
    auto expected = os::fingerprint_image(w, h, rgba);
    int beats = 0;
    wait_served([&] {
        os::reset_picture_cache();
        return off_gui([] { return os::hash_clipboard(*the_app); }, &beats) == expected;
    });
    EXPECT_GT(beats, 0);
    std::optional<media::Picture> image;
    wait_served([&] {
        image = off_gui([] { return os::read_clipboard_picture(*the_app); });
        return image.has_value();
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 640u);
    EXPECT_EQ(image->height, 360u);
    EXPECT_EQ(image->pixels.size(), 640u * 360 * 3);
}

// The watcher's fingerprint at start never replaces one that a summon or an insertion set while
// it was being taken, and never counts as a change.
TEST(StartFingerprint, KeptOnlyWhenNoneWasSetMeanwhile) {
    {
        os::ClipboardStateLock state;
        *state = {};
    }
    os::keep_start_fingerprint(11);
    {
        os::ClipboardStateLock state;
        EXPECT_EQ(state->fingerprint, std::optional<std::uint64_t>(11));
        EXPECT_FALSE(state->changed_at);
        state->fingerprint = 22;  // a summon's, newer
        state->changed_at = std::chrono::steady_clock::now();
    }
    os::keep_start_fingerprint(33);
    os::ClipboardStateLock state;
    EXPECT_EQ(state->fingerprint, std::optional<std::uint64_t>(22));
    EXPECT_TRUE(state->changed_at);
}
