// The clipboard fingerprint and watcher against a real X clipboard (Xvfb, xclip as the other
// application), the shell's GUI thread pumped by the test.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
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

// AddressSanitizer keeps freed memory aside (its quarantine) and maps shadow memory beside what is
// used: there the bound only catches a read that keeps a whole answer, or one that never ends.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t resident_bound_kib = 800u * 1024;
#else
constexpr std::size_t resident_bound_kib = 300u * 1024;
#endif
// Its checks also make every step several times dearer, as the build's other limits allow for.
#if defined(__SANITIZE_ADDRESS__)
constexpr double core_share_bound = 0.6;
#else
constexpr double core_share_bound = 0.15;
#endif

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

TEST_F(WatcherGui, APictureIsHashedOffTheGuiThreadWithoutItsLoop) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    const int w = 640, h = 360;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h);
    auto* px = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            guchar* p = px + y * stride + x * 4;
            p[0] = static_cast<guchar>(x);
            p[1] = static_cast<guchar>(y);
            p[2] = static_cast<guchar>(x ^ y);
            p[3] = 255;
        }
    }
    auto png = dir_ / "p.png";
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    Xclip clip("image/png", png);
    std::ifstream in(png, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto expected = os::fingerprint_png(bytes);
    ASSERT_NE(expected, 0u);
    wait_served([&] {
        os::reset_picture_cache();
        return off_gui([] { return os::hash_clipboard(*the_app); }) == expected;
    });
    // The read needs nothing of the GUI thread: with its loop standing still the picture is
    // read and hashed all the same.
    os::reset_picture_cache();
    auto still = std::async(std::launch::async, [] { return os::hash_clipboard(*the_app); });
    ASSERT_EQ(still.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(still.get(), expected);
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

namespace {

// A real PNG of width x height grey pixels, all black: a few hundred KB by compression whatever
// its size, 4 bytes a pixel once decoded as RGBA.
bool write_black_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    std::ofstream out(path, std::ios::binary);
    auto be32 = [](std::string& b, std::uint32_t v) {
        for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto chunk = [&](const char* type, const std::string& data) {
        std::string head;
        be32(head, static_cast<std::uint32_t>(data.size()));
        std::string typed = std::string(type, 4) + data;
        std::string tail;
        be32(tail, static_cast<std::uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
        out << head << typed << tail;
    };
    out << std::string("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
    chunk("IHDR", ihdr);
    z_stream z{};
    if (deflateInit(&z, Z_BEST_SPEED) != Z_OK) return false;
    const std::vector<Bytef> row(width + 1, 0);  // filter byte 0, then the pixels
    std::vector<Bytef> buf(1 << 20);
    std::string idat;
    for (std::uint32_t y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = buf.data();
            z.avail_out = uInt(buf.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(buf.data()), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", "");
    return static_cast<bool>(out);
}

std::size_t resident_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
    return 0;
}

double thread_cpu_seconds(std::thread& t) {
    clockid_t clock;
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return 0;
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// What the owner printed so far, without waiting.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

}  // namespace

// Owners that send too much (an INCR transfer without end, 200 MiB of text, a 30000 x 30000
// picture): the watcher reads each once, gives the transfer up at its budget, and then costs
// nothing while the owner stays; the process stays small and a normal copy is still seen.
TEST_F(WatcherGui, OwnersThatSendTooMuchCostOneBoundedReadEach) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    auto png = dir_ / "huge.png";
    ASSERT_TRUE(write_black_png(png, 30000, 30000));
    EXPECT_LT(fs::file_size(png), 4u << 20);
    // Longer by hand: LUMOVA_CLIPBOARD_SOAK_SECONDS=30.
    const char* soak = std::getenv("LUMOVA_CLIPBOARD_SOAK_SECONDS");
    const auto window =
        std::chrono::milliseconds(static_cast<long>(1000 * (soak ? std::atof(soak) : 3.0)));
    const struct {
        const char* name;
        std::vector<std::string> args;
    } owners[] = {
        {"an endless INCR transfer", {"endless-incr"}},
        {"200 MiB of text", {"text", "200"}},
        {"a 30000 x 30000 PNG", {"file", "image/png", png.string()}},
    };
    {
        os::ClipboardStateLock state;
        *state = {};
    }
    os::exiting().store(false);
    os::watcher_running().store(true);
    std::thread watcher(os::clipboard_watcher, *the_app);
    for (const auto& owner : owners) {
        util::Command c;
        c.argv = {LUMOVA_FAKE_CLIPBOARD_OWNER};
        c.argv.insert(c.argv.end(), owner.args.begin(), owner.args.end());
        c.stdin_mode = util::Stdio::Pipe;
        c.stdout_mode = util::Stdio::Pipe;
        c.kill_with_parent = true;
        auto child = util::spawn_process(c);
        ASSERT_TRUE(child) << child.error();
        std::string said;
        // Text first, then the picture: once the picture was asked for, the fingerprint is a
        // clipboard failure's.
        ASSERT_TRUE(pump_until([&] {
            said += drain(child->stdout_fd());
            return said.find("request image/png") != std::string::npos;
        })) << owner.name
            << ": " << said;
        EXPECT_TRUE(pump_until([] {
            os::ClipboardStateLock state;
            return state->fingerprint == std::optional<std::uint64_t>(0);
        })) << owner.name;
        const std::size_t asked_before = count_of(said, "request");
        const double cpu_before = thread_cpu_seconds(watcher);
        const auto from = std::chrono::steady_clock::now();
        std::size_t largest_kib = 0;
        pump_until(
            [&] {
                largest_kib = std::max(largest_kib, resident_kib("VmRSS:"));
                return false;
            },
            window);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        const double cpu = thread_cpu_seconds(watcher) - cpu_before;
        said += drain(child->stdout_fd());
        std::printf("%s: watcher %.2f %% of a core over %.1f s, resident at most %zu MB\n",
                    owner.name, 100 * cpu / wall, wall, largest_kib / 1024);
        EXPECT_LT(cpu / wall, 0.05) << owner.name;
        EXPECT_LT(largest_kib, resident_bound_kib) << owner.name;
        // Not asked again while it stays the owner.
        EXPECT_EQ(count_of(said, "request"), asked_before) << owner.name << ": " << said;
        // The summon's own read of the picture refuses it from its header too.
        EXPECT_FALSE(off_gui([] { return os::read_clipboard_picture(*the_app); })) << owner.name;
        EXPECT_LT(resident_kib("VmHWM:"), resident_bound_kib) << owner.name;
        child->kill(SIGTERM);
        child->wait();
    }
    EXPECT_LT(resident_kib("VmHWM:"), resident_bound_kib);
    // A normal copy afterwards is seen at a sample.
    Xclip copy("UTF8_STRING", file("after.txt", "copié après"));
    ASSERT_TRUE(copy.ok());
    EXPECT_TRUE(pump_until([] {
        os::ClipboardStateLock state;
        return state->fingerprint == os::fingerprint_text("copié après") &&
               state->changed_at.has_value();
    }));
    os::exiting().store(true);
    EXPECT_TRUE(pump_until([] { return !os::watcher_running().load(); }, std::chrono::seconds(2)));
    watcher.join();
    os::exiting().store(false);
}

// The content is read again only once the owner changed, and an owner that sets the selection
// again (here this very process, one window for every copy) counts as a change.
TEST_F(WatcherGui, TheSameOwnerCopyingAgainIsSeen) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    for (const char* text : {"une première copie", "une seconde copie"}) {
        ASSERT_TRUE(the_app->write_clipboard_text(text));
        EXPECT_TRUE(pump_until([&] {
            return off_gui([] { return os::hash_clipboard(*the_app); }) ==
                   os::fingerprint_text(text);
        })) << text;
    }
}

// Within their budgets, contents larger than one chunk come whole through INCR transfers.
TEST_F(WatcherGui, LargeContentsWithinTheirBudgetsComeWhole) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    const int w = 1200, h = 900;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    auto* px = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            px[y * stride + x] = static_cast<guchar>((x * 31) ^ (y * 7));
    auto png = dir_ / "large.png";
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, "compression", "0", nullptr));
    g_object_unref(pixbuf);
    ASSERT_GT(fs::file_size(png), 1u << 20);
    auto owned = [&](std::vector<std::string> args) {
        util::Command c;
        c.argv = {LUMOVA_FAKE_CLIPBOARD_OWNER};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.stdin_mode = util::Stdio::Pipe;
        c.stdout_mode = util::Stdio::Pipe;
        c.kill_with_parent = true;
        auto child = util::spawn_process(c);
        EXPECT_TRUE(child);
        std::string said;
        EXPECT_TRUE(pump_until([&] {
            said += drain(child->stdout_fd());
            return said.find("ready") != std::string::npos;
        }));
        return std::move(*child);
    };
    {
        auto owner = owned({"text", "3"});
        const auto expected = os::fingerprint_text(std::string(3u << 20, 'x'));
        EXPECT_EQ(off_gui([] { return os::hash_clipboard(*the_app); }), expected);
        owner.kill(SIGTERM);
        owner.wait();
    }
    {
        auto owner = owned({"file", "image/png", png.string()});
        os::reset_picture_cache();
        auto picture = off_gui([] { return os::read_clipboard_picture(*the_app); });
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 1200u);
        EXPECT_EQ(picture->height, 900u);
        EXPECT_EQ(picture->pixels[3 * (5 * w + 7)], static_cast<std::uint8_t>((21 * 31) ^ 35));
        owner.kill(SIGTERM);
        owner.wait();
    }
}

namespace {

// The picture bound of the program: an accepted picture of the largest size on the clipboard
// keeps it under this, read by the watcher and by a summon.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t picture_bound_kib = 800u * 1024;
#else
constexpr std::size_t picture_bound_kib = 350u * 1024;
#endif

// One of our owners holding the clipboard, once it said it is ready.
util::Child owner_of(const std::vector<std::string>& args) {
    util::Command c;
    c.argv = {LUMOVA_FAKE_CLIPBOARD_OWNER};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.stdin_mode = util::Stdio::Pipe;
    c.stdout_mode = util::Stdio::Pipe;
    c.kill_with_parent = true;
    auto child = util::spawn_process(c);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    std::string said;
    EXPECT_TRUE(pump_until(
        [&] {
            said += drain(child->stdout_fd());
            return said.find("ready") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << said;
    return std::move(*child);
}

struct RunningWatcher {
    std::thread thread;
    explicit RunningWatcher() {
        {
            os::ClipboardStateLock state;
            *state = {};
        }
        os::exiting().store(false);
        os::watcher_running().store(true);
        thread = std::thread(os::clipboard_watcher, *the_app);
    }
    ~RunningWatcher() {
        os::exiting().store(true);
        os::wake_clipboard_watcher();
        thread.join();
        os::exiting().store(false);
    }
    double cpu() { return thread_cpu_seconds(thread); }
};

std::optional<std::uint64_t> stored_fingerprint() {
    os::ClipboardStateLock state;
    return state->fingerprint;
}

}  // namespace

// An owner that sets the selection again ~690 times a second moves the change count at every
// sample: its 16 MiB are read again only every few seconds, and once it settles with a new
// content that is seen at the next sample.
TEST_F(WatcherGui, AnOwnerSettingTheSelectionWithoutEndIsReadOnlyEveryFewSeconds) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    RunningWatcher watcher;
    auto owner = owner_of({"--reassert", "text", "16"});
    std::string text(16u << 20, 'x');
    ASSERT_TRUE(pump_until([&] { return stored_fingerprint() == os::fingerprint_text(text); },
                           std::chrono::seconds(20)));
    std::string said = drain(owner.stdout_fd());
    const double cpu_before = watcher.cpu();
    const auto from = std::chrono::steady_clock::now();
    pump_until([] { return false; }, std::chrono::seconds(7));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double cpu = watcher.cpu() - cpu_before;
    said = drain(owner.stdout_fd());
    const std::size_t reads = count_of(said, "request UTF8_STRING");
    std::printf("re-asserting owner: watcher %.1f %% of a core over %.1f s, %zu reads\n",
                100 * cpu / wall, wall, reads);
    EXPECT_LT(cpu / wall, core_share_bound);
    EXPECT_LE(reads, static_cast<std::size_t>(wall / os::owner_reread_pace.count()) + 1) << said;
    EXPECT_GE(reads, 1u) << "the content is still read now and then";
    // It settles with a new text just after a paced read began: read again once a sample finds the
    // count standing still, well before the next paced read would come.
    said.clear();
    ASSERT_TRUE(pump_until([&] {
        said += drain(owner.stdout_fd());
        return said.find("request UTF8_STRING") != std::string::npos;
    }));
    const auto paced = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(owner.stdin_fd(), "s", 1), 1);
    said.clear();
    ASSERT_TRUE(pump_until([&] {
        said += drain(owner.stdout_fd());
        const auto at = said.find("settled");
        return at != std::string::npos && said.find("request UTF8_STRING", at) != std::string::npos;
    }));
    const auto read_again = std::chrono::steady_clock::now() - paced;
    text[0] = 'y';
    EXPECT_TRUE(pump_until([&] { return stored_fingerprint() == os::fingerprint_text(text); }));
    std::printf("settled owner read again %lld ms after the paced read\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(read_again).count()));
    EXPECT_LT(read_again, os::owner_reread_pace - std::chrono::milliseconds(250));
    owner.kill(SIGTERM);
    owner.wait();
}

// A flat 11585 x 11585 PNG (the largest accepted, a few hundred KB) is fingerprinted from its
// bytes, and a summon's read decodes it straight to the model's size: the process stays small.
TEST_F(WatcherGui, TheLargestFlatPictureIsFingerprintedAndReadWithoutItsWholeDecoding) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    RunningWatcher watcher;
    auto owner = owner_of({"flat-png", "11585", "11585"});
    ASSERT_TRUE(pump_until(
        [] {
            const auto f = stored_fingerprint();
            return f && *f != 0;
        },
        std::chrono::seconds(20)));
    auto picture =
        off_gui([] { return os::read_clipboard_picture(*the_app, media::model_picture_side); });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 896u);
    EXPECT_EQ(picture->height, 896u);
    std::printf("flat 11585 x 11585 PNG: resident at most %zu MB\n", resident_kib("VmHWM:") / 1024);
    EXPECT_LT(resident_kib("VmHWM:"), picture_bound_kib);
    owner.kill(SIGTERM);
    owner.wait();
}

// A progressive JPEG of thousands of scans offered as `image/png` is no picture: given up at its
// first bytes, never decoded, and neither a fingerprint nor a summon's read waits on it.
TEST_F(WatcherGui, AJpegOfferedAsAPngIsNoPictureAndHoldsNoReader) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    RunningWatcher watcher;
    auto owner = owner_of({"progressive-jpeg", "8000", "2000"});
    std::string said;
    ASSERT_TRUE(pump_until(
        [&] {
            said += drain(owner.stdout_fd());
            return said.find("request image/png") != std::string::npos &&
                   stored_fingerprint() == std::optional<std::uint64_t>(0);
        },
        std::chrono::seconds(20)))
        << said;
    const double cpu_before = watcher.cpu();
    const auto from = std::chrono::steady_clock::now();
    os::reset_picture_cache();  // the next fingerprint reads the clipboard again
    auto hashed = std::async(std::launch::async, [] { return os::hash_clipboard(*the_app); });
    auto read = std::async(std::launch::async, [] {
        return os::read_clipboard_picture(*the_app, media::model_picture_side);
    });
    ASSERT_TRUE(pump_until([&] {
        return hashed.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(hashed.get(), 0u);
    EXPECT_FALSE(read.get());
    pump_until([] { return false; }, std::chrono::seconds(3));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    EXPECT_LT((watcher.cpu() - cpu_before) / wall, core_share_bound);
    owner.kill(SIGTERM);
    owner.wait();
}

// The summon's own sample before its capture: a copy not sampled yet counts as a change now; the
// same content again changes nothing; with no fingerprint yet, it is the start's (no change).
TEST_F(WatcherGui, ASampleTakenAtOnceStoresACopyNotSampledYetAsAChange) {
    the_app->manage(std::make_shared<const os::ClipboardWatch>());
    {
        os::ClipboardStateLock state;
        state->fingerprint = os::fingerprint_text("avant");
        state->changed_at.reset();
    }
    Xclip copy("UTF8_STRING", file("copie.txt", "copié juste avant"));
    ASSERT_TRUE(copy.ok());
    wait_served([] {
        return off_gui([] { return os::hash_clipboard(*the_app); }) ==
               os::fingerprint_text("copié juste avant");
    });
    off_gui([] {
        os::sample_clipboard_now(*the_app);
        return 0;
    });
    std::optional<std::chrono::steady_clock::time_point> first;
    {
        os::ClipboardStateLock state;
        EXPECT_EQ(state->fingerprint, os::fingerprint_text("copié juste avant"));
        ASSERT_TRUE(state->changed_at);
        first = state->changed_at;
    }
    off_gui([] {
        os::sample_clipboard_now(*the_app);
        return 0;
    });
    {
        os::ClipboardStateLock state;
        EXPECT_EQ(state->changed_at, first);
        *state = {};
    }
    off_gui([] {
        os::sample_clipboard_now(*the_app);
        return 0;
    });
    os::ClipboardStateLock state;
    EXPECT_EQ(state->fingerprint, os::fingerprint_text("copié juste avant"));
    EXPECT_FALSE(state->changed_at);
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
