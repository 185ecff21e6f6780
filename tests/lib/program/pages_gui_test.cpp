// The built pages in the real shell with the real context and wiring: both windows load them from
// the app scheme in the UI language, a language change reloads both, the kit's parts and fonts
// work under the real policy, and the bar stays light under a dark desktop.
//
// Each test runs in a process of its own (one test per process), so the environment it sets
// before the shell starts is the one GTK and WebKit see.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "os/popup.hpp"
#include "os/summon.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "util/languages.hpp"
#include "lib/harness/wired_shell.hpp"

using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

struct Pages {
    std::filesystem::path home;
    std::vector<std::string> requested;  // every address the two windows fetched
    std::optional<lumova::shell::App> app;
    std::string skip;

    WebKitWebView* view(const char* label) const {
        return lumova::shell::testing::web_view(*app, label);
    }
};

// Starts the shell as the program does, in a private home, with `env` set first.
// The catalog chunks among the fetched addresses, by language code.
std::vector<std::string> catalog_chunks(const std::vector<std::string>& uris) {
    std::vector<std::string> codes;
    for (const auto& uri : uris) {
        auto name = uri.substr(uri.rfind('/') + 1);
        // French is in the entry chunk; every other language has a chunk of its own.
        for (auto code : std::span(lumova::util::language_codes).subspan<1>()) {
            if (name.rfind(std::string(code) + "-", 0) == 0 && name.ends_with(".js")) {
                codes.emplace_back(code);
            }
        }
    }
    return codes;
}

Pages start_pages(std::initializer_list<std::pair<const char*, const char*>> env) {
    Pages p;
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        p.skip = "pages built without npm (stand-in page)";
        return p;
    }
    char tmpl[] = "/tmp/lumova-pages-XXXXXX";
    p.home = ::mkdtemp(tmpl);
    for (const char* dir : {"config", "data", "cache"}) {
        std::filesystem::create_directories(p.home / dir);
    }
    ::setenv("HOME", p.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (p.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (p.home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (p.home / "cache").c_str(), 1);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        ::unsetenv(name);
    }
    ::setenv("LANGUAGE", "fr", 1);
    // A tester's token: the main window shows its Settings page rather than the sign-in gate.
    ::setenv("LUMOVA_API_TOKEN", "jeton-de-test", 1);
    for (const auto& [name, value] : env) {
        ::setenv(name, value, 1);
    }
    auto wiring = lumova::lib::default_wiring();
    auto built = lumova::test::build_wired_shell(wiring, assets, "pages_gui_test",
                                                 "io.lumova.desktop.pagestest");
    if (!built) {
        ADD_FAILURE() << built.error();
        return p;
    }
    p.app = *built;
    for (const char* label : {"main", "popup"}) {
        g_signal_connect(lumova::shell::testing::web_view(*p.app, label), "resource-load-started",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource,
                                        WebKitURIRequest*, gpointer data) {
                             static_cast<std::vector<std::string>*>(data)->push_back(
                                 webkit_web_resource_get_uri(resource));
                         }),
                         &p.requested);
    }
    return p;
}

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);

// The text of the first element matching `selector`, once it exists.
std::optional<std::string> text_of(WebKitWebView* view, const std::string& selector) {
    std::optional<json> shown;
    bool found = pump_until(
        [&] {
            shown = run_js(view, "const e = document.querySelector(" + json(selector).dump() +
                                     "); return e ? e.textContent : null;");
            return shown && shown->is_string();
        },
        page_limit);
    if (!found) {
        return std::nullopt;
    }
    return shown->get<std::string>();
}

bool wait_for_text(WebKitWebView* view, const std::string& selector, const std::string& text) {
    if (pump_until([&] { return text_of(view, selector) == text; }, page_limit)) {
        return true;
    }
    auto page = run_js(view,
                       "return location.href + ' ' + document.documentElement.outerHTML"
                       ".slice(0, 800);");
    std::printf("page shown: %s\n", page ? page->dump().c_str() : "(none)");
    std::fflush(stdout);
    return false;
}

// Counts policy refusals from the document's start: a user script, then a reload so it runs
// before the page's own scripts.
void count_violations_from_start(WebKitWebView* view) {
    lumova::test::watch_policy_violations_from_start(view);
    webkit_web_view_reload(view);
}

constexpr const char* main_heading = "h1";
constexpr const char* bar_card = "[data-testid=bar]";

// The bar shows nothing until the core opens it: a summon without a selection, once the page
// listens, then the input's placeholder.
bool wait_for_bar_placeholder(Pages& p, const std::string& text) {
    auto* view = p.view("popup");
    // Few summons: each one opens a fresh bar that asks the core for skills and placement.
    return pump_until(
        [&] {
            auto shown = run_js(view,
                                "const e = document.querySelector('[data-testid=bar-input]');"
                                " return e ? e.placeholder : null;");
            if (shown == json(text)) return true;
            auto listening =
                run_js(view, "return !!document.documentElement.classList.contains('popup');");
            if (listening == json(true)) lumova::os::emit_summon(*p.app, {});
            lumova::test::pump_for(std::chrono::milliseconds(1000));
            return false;
        },
        page_limit);
}

}  // namespace

TEST(Pages, BothWindowsLoadTheBuiltPagesWithoutPolicyViolations) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    for (const char* label : {"main", "popup"}) {
        count_violations_from_start(p.view(label));
    }
    ASSERT_TRUE(wait_for_text(p.view("main"), main_heading, "Réglages"));
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Demande quelque chose à lumova…"));
    EXPECT_EQ(run_js(p.view("popup"), "return document.documentElement.className;"), "popup");
    for (const char* label : {"main", "popup"}) {
        auto* view = p.view(label);
        EXPECT_EQ(run_js(view, "return location.href;"), "lumova://localhost/") << label;
        EXPECT_EQ(run_js(view, "return document.documentElement.lang;"), "fr") << label;
        // The theme's sheet and the title font come from the scheme too.
        EXPECT_EQ(run_js(view,
                         "await document.fonts.ready; return getComputedStyle(document.body)"
                         ".fontFamily.split(',')[0];"),
                  "\"Inter Variable\"")
            << label;
        EXPECT_EQ(run_js(view, "return window.__policyViolations;"), json::array()) << label;
    }
}

// The bar's window stays hidden until its page says it is ready, and a hidden page draws no
// frame: the page must say so without one, or a first summon waits for the core's fallback.
TEST(Pages, TheHiddenBarTellsTheCoreItIsReady) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    ASSERT_TRUE(lumova::test::pump_until([&] {
        return run_js(p.view("popup"), "return document.documentElement.className;") ==
               json("popup");
    }));
    EXPECT_EQ(run_js(p.view("popup"), "return document.visibilityState;"), "hidden");
    EXPECT_TRUE(lumova::test::pump_until([] { return lumova::os::popup_page_ready(); }));
    EXPECT_FALSE(p.app->window("popup").is_visible().value_or(true));
}

TEST(Pages, TheComputerLanguageGermanReachesBothWindows) {
    auto p = start_pages({{"LANGUAGE", "de"}});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    ASSERT_TRUE(wait_for_text(p.view("main"), main_heading, "Einstellungen"));
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Frag lumova etwas…"));
    for (const char* label : {"main", "popup"}) {
        EXPECT_EQ(run_js(p.view(label), "return document.documentElement.lang;"), "de") << label;
    }
    // Each window fetched the German chunk from the scheme, and no other catalog.
    EXPECT_EQ(catalog_chunks(p.requested), (std::vector<std::string>{"de", "de"}));
}

TEST(Pages, SetLanguageFromMainReloadsBothWindowsInPolish) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    ASSERT_TRUE(wait_for_text(p.view("main"), main_heading, "Réglages"));
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Demande quelque chose à lumova…"));
    auto reply = run_js(p.view("main"),
                        "try { return await window.__LUMOVA__.invoke('set_language',"
                        " {language: 'pl'}); } catch (e) { return {error: String(e)}; }");
    ASSERT_EQ(reply, json()) << (reply ? reply->dump() : "no reply");
    EXPECT_TRUE(wait_for_text(p.view("main"), main_heading, "Ustawienia"));
    EXPECT_TRUE(wait_for_bar_placeholder(p, "Zapytaj o coś lumovę…"));
    for (const char* label : {"main", "popup"}) {
        EXPECT_EQ(run_js(p.view(label), "return document.documentElement.lang;"), "pl") << label;
    }
}

TEST(Pages, TheKitAndFontsWorkUnderThePolicy) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.view("main");
    ASSERT_TRUE(text_of(view, main_heading));
    auto check = run_js(view,
                        "return !!(await fetch('/check.html').then(r => r.text()))"
                        ".match(/check-[\\w-]+\\.js/);");
    if (check != json(true)) GTEST_SKIP() << "check page not built (LUMOVA_WEB_CHECK_PAGE off)";
    webkit_web_view_load_uri(view, "lumova://localhost/check.html");
    ASSERT_TRUE(pump_until(
        [&] {
            auto ready = run_js(view,
                                "return !!(document.querySelector('[role=listbox]') &&"
                                " document.querySelector('[role=dialog]'));");
            return ready == json(true);
        },
        page_limit));
    // The select's and the dialog's scroll lock: inline styles the policy lets through.
    EXPECT_EQ(run_js(view, "return getComputedStyle(document.body).overflow;"), "hidden");
    // The code input took the focus before the dialog moved it inside itself.
    EXPECT_EQ(run_js(view, "return window.__codeInputFocused === true;"), json(true));
    auto fonts = run_js(view,
                        "await document.fonts.ready;"
                        " const loaded = [...document.fonts].filter(f => f.status === 'loaded')"
                        ".map(f => f.family.replaceAll('\"', '') + ' ' + f.weight);"
                        " return [...new Set(loaded)].sort();");
    ASSERT_TRUE(fonts && fonts->is_array()) << (fonts ? fonts->dump() : "");
    auto has = [&](const std::string& prefix) {
        for (const auto& f : *fonts) {
            if (f.get<std::string>().rfind(prefix, 0) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("Inter Variable")) << fonts->dump();
    EXPECT_TRUE(has("Sora 600")) << fonts->dump();
    EXPECT_TRUE(has("Sora 700")) << fonts->dump();
    EXPECT_TRUE(has("Geist Mono Variable")) << fonts->dump();
    EXPECT_EQ(run_js(view, "return window.__policyViolations;"), json::array());
}

TEST(Pages, TheBarStaysLightUnderADarkDesktop) {
    auto p = start_pages({{"GTK_THEME", "Adwaita:dark"}});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.view("popup");
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Demande quelque chose à lumova…"));
    EXPECT_EQ(run_js(view, "return getComputedStyle(document.documentElement).colorScheme;"),
              "light");
    EXPECT_EQ(run_js(view,
                     "const e = document.createElement('div'); e.style.background ="
                     " 'Canvas'; document.body.append(e);"
                     " const c = getComputedStyle(e).backgroundColor; e.remove(); return c;"),
              "rgb(255, 255, 255)");
}

TEST(Pages, TheBarOffersTheRealSkillsForACapturedText) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.view("popup");
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Demande quelque chose à lumova…"));
    lumova::os::SummonPayload payload;
    payload.text = "je vous remerci pour vote retour";
    payload.can_insert = true;
    ASSERT_FALSE(lumova::os::emit_summon(*p.app, payload));
    ASSERT_TRUE(wait_for_text(view, "[data-testid=chip]", "6 mots"));
    auto list = text_of(view, "[data-testid=skill-list]");
    ASSERT_TRUE(list);
    EXPECT_NE(list->find("Corriger"), std::string::npos) << *list;
    EXPECT_EQ(run_js(view, "return document.querySelector('[data-testid=bar-input]').placeholder;"),
              "Demande ou choisis…");
    // The input drives the list: the highlighted row is its active descendant.
    EXPECT_EQ(
        run_js(view,
               "const i = document.querySelector('[data-testid=bar-input]');"
               " const row = document.getElementById(i.getAttribute('aria-activedescendant'));"
               " return [i.getAttribute('role'), row && row.getAttribute('role')];"),
        json::array({"combobox", "option"}));
}

// A loopback port that counts the connections made to it.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port = ntohs(addr.sin_port);
    }
    int accepted() const {
        int n = 0;
        for (int i = 0; i < 16; ++i) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0) break;
            ::close(c);
            ++n;
        }
        return n;
    }
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(Pages, CapturedHtmlNeitherRunsNorFetches) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    Listener listener;
    ASSERT_GT(listener.port, 0);
    auto* view = p.view("popup");
    count_violations_from_start(view);
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Demande quelque chose à lumova…"));
    auto url = "http://127.0.0.1:" + std::to_string(listener.port) + "/x";
    lumova::os::SummonPayload payload;
    payload.text = "Bonjour Marie merci";
    payload.html = "<p>Bonjour <b>Marie</b></p><p>merci <img src=\"" + url +
                   "\" onerror=\"window.__ran = 1\"><script>window.__ran = 2</script></p>"
                   "<style>p{color:red}</style>";
    ASSERT_FALSE(lumova::os::emit_summon(*p.app, payload));
    // The two paragraphs' text replaces the captured one: their letters match.
    ASSERT_TRUE(wait_for_text(view, "[data-testid=chip]", "3 mots"));
    lumova::test::pump_for(std::chrono::milliseconds(500));
    EXPECT_EQ(listener.accepted(), 0);
    EXPECT_EQ(run_js(view, "return window.__ran === undefined;"), json(true));
    EXPECT_EQ(run_js(view, "return window.__policyViolations;"), json::array());
}

TEST(Pages, TheBarKeepsItsStorageUnderTheDataFolder) {
    auto p = start_pages({});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.view("popup");
    ASSERT_TRUE(wait_for_bar_placeholder(p, "Demande quelque chose à lumova…"));
    ASSERT_EQ(run_js(view,
                     "localStorage.setItem('lumova.habits', JSON.stringify({'texte:?':"
                     " {corriger: 12}})); return localStorage.getItem('lumova.habits') !== null;"),
              json(true));
    // Habits must survive a restart: the store is written under the data folder.
    auto root = p.home / "data";
    auto written = [&] {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) return false;
            auto name = it->path().string();
            if (name.find("ocal") != std::string::npos &&
                name.find("torage") != std::string::npos && it->is_regular_file(ec) &&
                it->file_size(ec) > 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(pump_until(written, std::chrono::seconds(30)));
}
