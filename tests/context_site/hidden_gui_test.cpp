// Hidden reading windows under a real X server: the page runs as a visible one while nothing is
// shown, the probe's text comes back cleaned and cut, and a hostile page reaches nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "context_site/hidden_reader.hpp"
#include "fakes/site/fake_site.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"

namespace context = lumova::context;
namespace fs = std::filesystem;
using lumova::fakes::FakeSite;
using lumova::test::pump_until;
using namespace std::chrono_literals;

namespace {

std::atomic<int> handled_calls{0};

lumova::shell::AppContext reader_context() {
    lumova::shell::AppContext c;
    c.product_name = "lumova";
    c.identifier = "io.lumova.desktop.readertest";
    c.package.version = "0.4.4";
    return c;
}

// GLib's CRITICAL messages (a library call refused): a reading must leave none.
std::atomic<int> criticals{0};
void count_criticals(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (level & G_LOG_LEVEL_CRITICAL) ++criticals;
    g_log_default_handler(domain, level, message, nullptr);
}

class HiddenReading : public ::testing::Test {
protected:
    static inline std::optional<lumova::shell::App> app;
    static inline fs::path home;
    FakeSite site;

    static void SetUpTestSuite() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "reader-home-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        home = tmpl;
        // Where a download would land: the home and its download folder, both inside it.
        setenv("HOME", (home / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        fs::create_directories(home / "home" / "Téléchargements");
        fs::create_directories(home / "config");
        std::ofstream(home / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
        setenv("XDG_DATA_HOME", (fs::path(tmpl) / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (fs::path(tmpl) / "cache").c_str(), 1);
        g_log_set_default_handler(count_criticals, nullptr);
        lumova::shell::ShellConfig config;
        config.argv = {"context_hidden_gui_test"};
        config.single_instance = false;
        config.command_handler = [](lumova::shell::Invoke&) {
            ++handled_calls;
            return false;
        };
        auto built = lumova::shell::build_shell(config, reader_context());
        ASSERT_TRUE(built) << built.error();
        ASSERT_TRUE(built->app);
        app.emplace(*built->app);
    }

    void SetUp() override {
        ASSERT_TRUE(app);
        // A web process started beside many others on a saturated machine can take seconds.
        context::hidden_reading_limit() = 60s;
    }

    // Reads on another thread while this one runs the GTK loop.
    std::optional<std::string> read(const std::string& path) {
        std::optional<std::string> text;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            text = context::read_in_hidden_webview(*app, site.url() + path, {site.url()});
            done = true;
        });
        EXPECT_TRUE(pump_until([&] { return done.load(); }, 90s));
        reader.join();
        return text;
    }
};

TEST_F(HiddenReading, ThePageRunsAsVisibleWhileNothingIsShown) {
    // A hidden, throttled page draws no frame at all; a busy machine may draw only a few, so the
    // page says so at its second frame, and gives up just before the reader takes its text.
    site.html("/", R"(<body><script>
        let frames = 0, said = false;
        const say = () => { if (said) return; said = true;
            document.body.innerText = document.visibilityState + ' ' +
                (frames > 1 ? 'images' : 'figée') + ' ' + document.hasFocus(); };
        const step = () => { if (++frames > 1) say(); else requestAnimationFrame(step); };
        requestAnimationFrame(step);
        setTimeout(say, 1300);
        </script></body>)");
    EXPECT_EQ(read("/"), "visible images false");
    // No toplevel of the shell is on screen.
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next)
        EXPECT_FALSE(GTK_IS_WINDOW(l->data) && gtk_window_is_active(GTK_WINDOW(l->data)));
}

TEST_F(HiddenReading, TextDrawnLaterIsCleanedAndLateTextMissed) {
    site.html("/", R"(<body><p>avant</p><script>
        setTimeout(() => { document.body.innerHTML =
            '<p>   Bonjour  </p><p></p><p>\n\n</p><div>  le monde</div>'; }, 300);
        setTimeout(() => { document.body.innerHTML = '<p>trop tard</p>'; }, 3000);
        </script></body>)");
    EXPECT_EQ(read("/"), "Bonjour\nle monde");
}

TEST_F(HiddenReading, LongTextsAreCutAndSurrogatesSurvive) {
    site.html("/long", "<body><p>" + std::string(20000, 'a') + "</p></body>");
    auto text = read("/long");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 6000u);
    // 11,999 units then an emoji: its high half is left at the cut and dropped; the lone low
    // surrogate drawn by script becomes U+FFFD.
    site.html("/emoji", R"(<body><script>
        document.body.innerText = 'x\uDC00y' + 'b'.repeat(11995) + '😀😀';
        </script></body>)");
    auto emoji = read("/emoji");
    ASSERT_TRUE(emoji);
    EXPECT_TRUE(emoji->starts_with("x\uFFFDy")) << emoji->substr(0, 10);
}

TEST_F(HiddenReading, ANeverEndingPageGivesNothing) {
    context::hidden_reading_limit() = 1500ms;
    site.page("/lent", {.body = "<p>enfin</p>", .delay_ms = 4000});
    EXPECT_FALSE(read("/lent"));
}

TEST_F(HiddenReading, EachReadingHasItsOwnWindowGoneBeforeTheNext) {
    site.html("/", "<p>page</p>");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(read("/"), "page");
        for (int k = 0; k < 10; ++k) {
            auto label = "lecture-site-" + std::to_string(k);
            EXPECT_NE(app->window(label).exists(), std::optional<bool>(true)) << label;
        }
    }
}

TEST_F(HiddenReading, AHostilePageReachesNothing) {
    FakeSite intranet("127.0.0.2");
    site.html("/", R"(<body><script>
        const seen = [typeof window.__LUMOVA__, typeof (window.webkit && window.webkit.messageHandlers)];
        seen.push(String(window.open('https://example.org/')));
        for (let i = 0; i < 50; i++) alert('x');
        seen.push(String(confirm('?')));
        for (const u of ['lumova://localhost/', 'file:///etc/hostname', 'data:text/html,x']) {
          const f = document.createElement('iframe'); f.src = u; document.body.appendChild(f);
        }
        setTimeout(() => { location.href = 'data:text/html,partie'; }, 100);
        setTimeout(() => { location.href = 'file:///etc/hostname'; }, 200);
        const a = document.createElement('a'); a.href = '/fichier.bin'; a.download = 'f.bin';
        document.body.appendChild(a); a.click();
        setTimeout(() => { document.body.innerText = seen.join(' '); }, 400);
        </script></body>)");
    site.page("/fichier.bin", {.content_type = "application/octet-stream", .body = "binaire"});
    EXPECT_EQ(read("/"), "undefined undefined null false");
    EXPECT_EQ(handled_calls.load(), 0);
    // The refused download left nothing on disk.
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(entry.path().filename().string().find(".bin"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(fs::is_empty(home / "home" / "Téléchargements"));
}

TEST_F(HiddenReading, ReadingsWithTheirRulesLeaveNoCriticalMessage) {
    site.html("/", "<p>première</p>");
    site.html("/deux", "<p>seconde</p>");
    const int before = criticals.load();
    EXPECT_EQ(read("/"), "première");
    EXPECT_EQ(read("/deux"), "seconde");
    EXPECT_EQ(criticals.load(), before);
}

TEST_F(HiddenReading, TheIntranetNeverSeesTheReading) {
    FakeSite intranet("127.0.0.2");
    intranet.html("/", "<p>secret</p>");
    const std::string in = intranet.url();
    const std::string local = "http://localhost:" + site.url().substr(site.url().rfind(':') + 1);
    std::string page = R"(<body><p>page</p><img src="/propre.png">
        <img src="IN/image.png"><script src="IN/script.js"></script>
        <video src="IN/video.mp4" autoplay muted></video><img src="LOCAL/par-localhost.png">
        <script>
        fetch('/propre-donnees').catch(() => {});
        fetch('IN/fetch').catch(() => {});
        try { const x = new XMLHttpRequest(); x.open('GET', 'IN/xhr'); x.send(); } catch (e) {}
        for (const u of ['IN/ws', 'LOCAL/ws-local'])
          try { new WebSocket(u.replace('http:', 'ws:')); } catch (e) {}
        setTimeout(() => { location.href = 'IN/navigation'; }, 100);
        setTimeout(() => { location.href = 'LOCAL/navigation-locale'; }, 200);
        </script></body>)";
    for (auto [key, value] :
         {std::pair{std::string("IN"), in}, std::pair{std::string("LOCAL"), local}})
        for (std::size_t at; (at = page.find(key + "/")) != std::string::npos;)
            page.replace(at, key.size(), value);
    site.html("/", page);
    EXPECT_EQ(read("/"), "page");
    EXPECT_TRUE(intranet.requests().empty()) << intranet.requests().front();
    auto own = site.requests();
    // The user's own site stays whole: its image and its data still load.
    EXPECT_NE(std::find(own.begin(), own.end(), "/propre.png"), own.end());
    EXPECT_NE(std::find(own.begin(), own.end(), "/propre-donnees"), own.end());
    for (const auto& path : own) EXPECT_EQ(path.find("local"), std::string::npos) << path;
}

}  // namespace
