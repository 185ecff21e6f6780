// The main window's pages in the real shell with the real core: the sign-in against the fake
// cloud, and settings changed from the page landing in settings.json key by key.
//
// Each test runs in a process of its own, so the environment it sets before the shell starts is
// the one the core and WebKit see.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/cloud/fake_cloud.hpp"
#include "lib/generated_context.hpp"
#include "lib/wiring.hpp"
#include "llm/server/machine.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "lib/harness/wired_shell.hpp"

using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Generous: the machines that run the suite are often busy.
constexpr std::chrono::seconds page_limit(90);

// What one test holds. A non-empty skip means the shell was never started, and an empty app
// without a skip means the start failed, so tests check skip first and app second before they
// touch the page.
struct MainPages {
    fs::path home;
    std::optional<lumova::shell::App> app;
    std::string skip;

    // Dereferences app, so it may only be called once the test has asserted that app is set.
    WebKitWebView* main() const { return lumova::shell::testing::web_view(*app, "main"); }
    // Sits under the XDG_DATA_HOME that start() sets. The folder is io.lumova.desktop, without the
    // mainpagestest suffix of the id the shell is built with.
    fs::path settings_file() const { return home / "data" / "io.lumova.desktop" / "settings.json"; }
};

// Gives each test an empty home and a known environment, then builds the shell on them. The order
// matters: variables set after the shell has started could be missed by the core or by WebKit.
MainPages start(std::initializer_list<std::pair<const char*, const char*>> env) {
    MainPages p;
    auto assets = lumova::lib::embedded_assets();
    auto index = assets.files->lookup("/index.html");
    // Checked before anything is created or set, so a skipped test leaves no folder behind and no
    // environment changed.
    if (!index || index->find("root") == std::string::npos) {
        p.skip = "pages built without npm (stand-in page)";
        return p;
    }
    // A writable array rather than a string literal, because mkdtemp replaces the X's in place
    // with the name it has chosen.
    char tmpl[] = "/tmp/lumova-main-pages-XXXXXX";
    p.home = ::mkdtemp(tmpl);
    for (const char* dir : {"config", "data", "cache"}) fs::create_directories(p.home / dir);
    ::setenv("HOME", p.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (p.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (p.home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (p.home / "cache").c_str(), 1);
    // Cleared so that the locale and token of whoever runs the suite can't decide the page's
    // language or sign it in. A test that wants a token passes it in env.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LUMOVA_API_TOKEN"}) ::unsetenv(name);
    ::setenv("LANGUAGE", "fr", 1);
    ::setenv("LUMOVA_TELEMETRY", "0", 1);
    // Applied last and overwriting, so a test's pair wins over the defaults above: {"LANGUAGE",
    // "de"} replaces "fr".
    for (const auto& [name, value] : env) ::setenv(name, value, 1);
    auto wiring = lumova::lib::default_wiring();
    auto built = lumova::test::build_wired_shell(wiring, assets, "main_pages_gui_test",
                                                 "io.lumova.desktop.mainpagestest");
    // ADD_FAILURE is used because GoogleTest's fatal assertions only work in functions returning
    // void. The caller's ASSERT_TRUE(p.app) is what ends the test.
    if (!built) {
        ADD_FAILURE() << built.error();
        return p;
    }
    p.app = *built;
    return p;
}

// Waits until the page script `test` answers true.
bool wait_js(WebKitWebView* view, const std::string& test) {
    // Only the boolean true ends the wait; a truthy string or element does not, hence the !! in
    // the callers' scripts. A script that gives no result yet is simply tried again until the
    // limit.
    if (pump_until([&] { return run_js(view, test) == json(true); }, page_limit)) return true;
    // On a timeout, the start of the page's text goes to the log, which shows which step the page
    // was stuck on.
    auto page =
        run_js(view, "return document.body ? document.body.textContent.slice(0, 600) : '';");
    std::printf("page shown: %s\n", page ? page->dump().c_str() : "(none)");
    std::fflush(stdout);
    return false;
}

// Types into a field the way an input event does, so the page's own handlers see it.
std::string type_into(const std::string& selector, const std::string& text) {
    // dump() turns both strings into quoted, escaped JavaScript literals. The value setter comes
    // from the prototype to bypass one a framework may have put on the element: React, for
    // instance, ignores an input event whose value it has already recorded. The field must be an
    // input element already on the page, or the script throws.
    return "const e = document.querySelector(" + json(selector).dump() +
           "); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,"
           " 'value').set; set.call(e, " +
           json(text).dump() +
           "); e.dispatchEvent(new Event('input', {bubbles: true})); return true;";
}

// textContent joins the text of nested elements, so a phrase split across several tags still
// matches, and so does text hidden by styling.
std::string has_text(const std::string& text) {
    return "return document.body.textContent.includes(" + json(text).dump() + ");";
}

// Reads the file afresh on each call, so it can be polled while the core writes. A file that is
// missing or not valid JSON gives a null value instead of an exception.
json stored_settings(const MainPages& p) {
    std::ifstream in(p.settings_file());
    if (!in) return json();
    // The false turns parse exceptions off; bad input comes back as a discarded value, tested
    // next.
    auto all = json::parse(in, nullptr, false);
    if (all.is_discarded()) return json();
    // The store keeps the record under one key.
    if (all.is_object() && all.size() == 1 && all.begin()->is_object()) return *all.begin();
    // Several top-level keys, or a single one that isn't an object, mean there is no wrapper to
    // remove.
    return all;
}

// Replaces the machine's memory size as the core reads it, while other paths still come from the
// real system. 5.6 becomes 5.6 × 1024 × 1024 = 5872025.6, cut to "MemTotal: 5872025 kB".
void on_machine_memory(double gib) {
    const auto kib = static_cast<long long>(gib * 1024 * 1024);
    lumova::llm::set_machine_text_source(
        [kib](const std::string& path) -> std::optional<std::string> {
            if (path == "/proc/meminfo") return "MemTotal:       " + std::to_string(kib) + " kB\n";
            std::ifstream in(path);
            if (!in) return std::nullopt;
            return std::string(std::istreambuf_iterator<char>(in), {});
        });
}

}  // namespace

TEST(MainPages, SignInWithAnEmailedCodeThenTheWeakMachineDialog) {
    // Declared before p, so it is destroyed after the app and the shell never outlives the server
    // it talks to.
    lumova::fakes::FakeCloud cloud;
    const std::string api = cloud.url() + "/v1/";
    // Set before the shell starts, so the core can't read the real size first. The dialog further
    // down shows this 5.6 rounded, as "6 Go".
    on_machine_memory(5.6);
    auto p = start({{"LUMOVA_API_URL", api.c_str()}});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.main();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#account-email');"));
    ASSERT_EQ(run_js(view, type_into("#account-email", "marie@example.org")), json(true));
    ASSERT_EQ(
        run_js(view, "document.querySelector('form button[type=submit]').click(); return true;"),
        json(true));
    ASSERT_TRUE(wait_js(view, has_text("Entre le code reçu")));
    EXPECT_EQ(cloud.count("/v1/auth/code"), 1u);
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[data-input-otp]');"));
    EXPECT_EQ(
        run_js(view,
               "return document.querySelector('[data-input-otp]').getAttribute('aria-label');"),
        json("Code à 6 chiffres"));
    // No button is clicked after this: the sixth digit alone has to send the code.
    ASSERT_EQ(run_js(view, type_into("[data-input-otp]", "123456")), json(true));
    ASSERT_TRUE(wait_js(view, has_text("Ton compte est prêt")));
    EXPECT_TRUE(wait_js(view, has_text("marie@example.org · Réglages → Compte")));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=dialog]');"));
    EXPECT_EQ(
        run_js(view,
               "return document.querySelector('[role=dialog]').textContent.includes('6 Go');"),
        json(true));
    // Exactly one, so filling the field must not send the same code twice.
    EXPECT_EQ(cloud.count("/v1/auth/verify"), 1u);
    // The gate is gone; the account's token never reaches the page.
    EXPECT_EQ(run_js(view, "return !!document.querySelector('#account-email');"), json(false));
    // outerHTML covers attributes as well as text, which textContent would miss.
    EXPECT_EQ(run_js(view, "return document.documentElement.outerHTML.includes('tok-verified');"),
              json(false));
    EXPECT_EQ(stored_settings(p).value("account", json()).value("email", ""), "marie@example.org");
}

TEST(MainPages, AWrongCodeInGermanEmptiesTheCodeOnly) {
    lumova::fakes::FakeCloud cloud;
    cloud.set("auth_verify.status", "400");
    // The server's message is deliberately French while the page is German, so showing it
    // unchanged would be noticed below.
    cloud.set("auth_verify.body", R"({"error":"Ce n'est pas le bon code. Encore 2 essais."})");
    const std::string api = cloud.url() + "/v1/";
    auto p = start({{"LUMOVA_API_URL", api.c_str()}, {"LANGUAGE", "de"}});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.main();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#account-email');"));
    ASSERT_EQ(run_js(view, type_into("#account-email", "marie@example.org")), json(true));
    ASSERT_EQ(
        run_js(view, "document.querySelector('form button[type=submit]').click(); return true;"),
        json(true));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[data-input-otp]');"));
    ASSERT_EQ(run_js(view, type_into("[data-input-otp]", "111111")), json(true));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=alert]');"));
    auto shown = run_js(view, "return document.querySelector('[role=alert]').textContent;");
    ASSERT_TRUE(shown && shown->is_string());
    // The test only checks that the French message is absent, so the actual wording is logged for
    // a reader to judge.
    std::printf("German wrong code: %s\n", shown->get<std::string>().c_str());
    EXPECT_EQ(shown->get<std::string>().find("Ce n'est pas"), std::string::npos);
    // Waited for, since the field may be emptied after the alert appears. It also needs the code
    // field to still be there, so the page must have stayed on that step.
    EXPECT_TRUE(wait_js(view, "return document.querySelector('[data-input-otp]').value === '';"));
}

TEST(MainPages, EachSettingRowChangesOnlyItsKey) {
    auto p = start({{"LUMOVA_API_TOKEN", "jeton-de-test"}});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.main();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
    // The advanced rows of the general tab.
    ASSERT_EQ(
        run_js(view,
               "[...document.querySelectorAll('button')].find(b => b.textContent === 'Réglages"
               " avancés').click(); return true;"),
        json(true));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#keep-clipboard');"));
    // Taken once the page is up, so what the start itself wrote isn't counted as a change.
    const json before = stored_settings(p);
    ASSERT_EQ(run_js(view, "document.querySelector('#keep-clipboard').click(); return true;"),
              json(true));
    // The default of true makes an absent key count as not yet changed; only a stored false ends
    // the wait.
    ASSERT_TRUE(pump_until(
        [&] { return stored_settings(p).value("keepInClipboard", true) == false; }, page_limit));
    ASSERT_TRUE(
        wait_js(view,
                "return document.querySelector('#keep-clipboard').getAttribute('aria-checked')"
                " === 'false';"));
    json after = stored_settings(p);
    // Walks the old keys, so a changed or lost one fails, the latter because it reads as null.
    // Keys that are new in after aren't looked at.
    for (auto& [key, value] : before.items()) {
        if (key == "keepInClipboard") continue;
        EXPECT_EQ(after.value(key, json()), value) << key;
    }
    // Autostart: the entry written, then removed. Each click waits for the switch to turn, so
    // the file is read after the page's own call has been answered.
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#autostart');"));
    // Named after the id given to the shell in start(), unlike the settings folder.
    const fs::path entry =
        p.home / "config" / "autostart" / "io.lumova.desktop.mainpagestest.desktop";
    for (int round = 0; round < 2; ++round) {
        auto state = run_js(
            view, "return document.querySelector('#autostart').getAttribute('aria-checked');");
        ASSERT_TRUE(state && state->is_string());
        // Derived from the switch itself, so either starting state works: from "false" the first
        // round expects the file to exist and the second expects it gone.
        const bool want_on = *state == "false";
        ASSERT_EQ(run_js(view, "document.querySelector('#autostart').click(); return true;"),
                  json(true));
        ASSERT_TRUE(wait_js(view, std::string("return document.querySelector('#autostart')"
                                              ".getAttribute('aria-checked') === '") +
                                      (want_on ? "true" : "false") + "';"));
        EXPECT_EQ(fs::exists(entry), want_on) << round;
    }
}

TEST(MainPages, TheCoreNavigatesToTheWriteLessonAndLightsItsKeys) {
    auto p = start({{"LUMOVA_API_TOKEN", "jeton-de-test"}});
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    ASSERT_TRUE(p.app);
    auto* view = p.main();
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
    // An unknown view changes nothing; a lesson's name opens it.
    p.app->emit_to("main", "lumova-navigate", json("nowhere"));
    p.app->emit_to("main", "lumova-navigate", json("write"));
    ASSERT_TRUE(wait_js(view, "return !!document.querySelector('#practice-pad');"));
    // The sentence is put in and selected once the lesson has mounted.
    EXPECT_TRUE(
        wait_js(view,
                "const pad = document.querySelector('#practice-pad');"
                " return pad.value.startsWith('je vous remerci') && pad.selectionStart === 0"
                " && pad.selectionEnd === pad.value.length;"));
    // Gives one boolean per key of the lesson, true while it is shown pressed.
    const std::string lit =
        "return [...document.querySelectorAll('[data-testid=lesson-keys] .touche')]"
        ".map(k => k.getAttribute('data-pressed') === 'true');";
    auto keys = run_js(view, lit);
    // An empty list has to fail here, because every() is true on an empty array and the waits
    // below would then prove nothing.
    ASSERT_TRUE(keys && keys->is_array() && !keys->empty());
    for (const auto& k : *keys) EXPECT_EQ(k, json(false));
    p.app->emit_to("main", "lumova-shortcut-key", json{{"shortcut", "dictate"}, {"pressed", true}});
    p.app->emit_to("main", "lumova-shortcut-key", json{{"shortcut", "write"}, {"pressed", true}});
    // Dropping the final semicolon lets a call be chained on, giving "...===
    // 'true').every(Boolean);".
    ASSERT_TRUE(wait_js(view, lit.substr(0, lit.size() - 1) + ".every(Boolean);"));
    // The dictate shortcut is never released, yet all the keys must go dark, so its press must not
    // keep this lesson's keys lit.
    p.app->emit_to("main", "lumova-shortcut-key", json{{"shortcut", "write"}, {"pressed", false}});
    EXPECT_TRUE(wait_js(view, lit.substr(0, lit.size() - 1) + ".every(x => !x);"));
    // The back link returns to the Settings page.
    ASSERT_EQ(run_js(view,
                     "[...document.querySelectorAll('button')].find(b => b.textContent ==="
                     " 'Réglages').click(); return true;"),
              json(true));
    EXPECT_TRUE(wait_js(view, "return !!document.querySelector('[role=tablist]');"));
}
