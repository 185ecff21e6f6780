// The shell after its application object is gone while GTK keeps running: its web views live on
// (GTK owns the windows), so whatever they still do (a file fetched from the app scheme, the
// answer of a command that was in flight, an event posted late) must not reach the freed state.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"

namespace fs = std::filesystem;
using lumova::shell::App;
using lumova::shell::Invoke;
using lumova::shell::Json;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

constexpr const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>lumova</title>
<script type="module" src="/assets/app.js"></script></head><body></body></html>)";

constexpr const char* app_js = R"(
const L = window.__LUMOVA__;
L.listen("late-event", (e) => { window.__late = e.payload; }).then(() => { window.__ready = true; });
)";

// The reply of a held command, answered from another thread when the test says so.
struct Held {
    std::mutex mutex;
    std::optional<lumova::shell::Reply> reply;
};
Held& held() {
    static Held h;
    return h;
}

bool handler(Invoke& call) {
    if (call.command != "hold") return false;
    std::lock_guard lock(held().mutex);
    held().reply = call.reply;
    return true;
}

lumova::shell::AppContext context() {
    lumova::shell::AppContext c;
    c.product_name = "lumova";
    c.identifier = "io.lumova.desktop.shutdowntest";
    c.package.version = "0.4.4";
    lumova::shell::WindowConfig main;
    main.label = "main";
    main.title = "lumova";
    main.width = 400;
    main.height = 300;
    c.windows = {main};
    c.permissions.windows = {"main"};
    c.permissions.operations = {"plugin:event|listen", "plugin:event|unlisten"};
    c.content_security_policy = "default-src 'self'";
    c.assets =
        std::make_shared<lumova::shell::MapAssets>(std::map<std::string, std::string, std::less<>>{
            {"/index.html", index_html},
            {"/assets/app.js", app_js},
            {"/assets/late.js", "export default 'servi';"},
        });
    return c;
}

void private_home() {
    static const std::string home = [] {
        std::string tmpl = (fs::path(::testing::TempDir()) / "shell-shutdown-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        setenv("XDG_DATA_HOME", (fs::path(tmpl) / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (fs::path(tmpl) / "cache").c_str(), 1);
        return tmpl;
    }();
}

// Starts a shell, waits for its page, then lets the application object go; the web view stays.
struct Orphaned {
    WebKitWebView* view = nullptr;  // a reference of our own
    std::weak_ptr<lumova::shell::AppImpl> impl;
    std::string error;

    ~Orphaned() {
        if (view) g_object_unref(view);
    }
};

void orphan(Orphaned& out) {
    private_home();
    lumova::shell::ShellConfig config;
    config.argv = {"shell_shutdown_gui_test"};
    config.single_instance = false;
    config.command_handler = handler;
    auto built = lumova::shell::build_shell(config, context());
    ASSERT_TRUE(built) << built.error();
    ASSERT_TRUE(built->app);
    std::optional<App> app(*built->app);
    built->app.reset();
    out.view = WEBKIT_WEB_VIEW(g_object_ref(lumova::shell::testing::web_view(*app, "main")));
    ASSERT_TRUE(pump_until(
        [&] { return run_js(out.view, "return window.__ready === true;") == json(true); }));
    run_js(out.view,
           "window.__held = window.__LUMOVA__.invoke('hold').then((v) => ['ok', v],"
           " (e) => ['erreur', String(e)]); return true;");
    ASSERT_TRUE(pump_until([] {
        std::lock_guard lock(held().mutex);
        return held().reply.has_value();
    }));
    out.impl = app->impl();
    App late = *app;
    app.reset();
    // What a worker thread still holds is the last handle: it goes on that thread.
    std::thread([late = std::move(late)]() mutable {
        late.emit_to("main", "late-event", "après");
        App gone = std::move(late);
    }).join();
    ASSERT_TRUE(out.impl.expired()) << "the application object outlived its last handle";
}

}  // namespace

TEST(ShellShutdown, NothingReachesTheFreedShellOnceTheApplicationIsGone) {
    Orphaned o;
    orphan(o);
    if (HasFatalFailure()) return;
    // A file asked of the app scheme afterwards: its handler has no application to serve from.
    auto fetched = run_js(o.view,
                          "try { const r = await fetch('/assets/late.js');"
                          " return [r.status, await r.text()]; }"
                          " catch (e) { return ['refusé', String(e)]; }");
    ASSERT_TRUE(fetched.has_value());
    EXPECT_NE((*fetched)[0], json(200)) << fetched->dump();
    // An event posted by the last handle before it went never reached the page.
    EXPECT_EQ(run_js(o.view, "return window.__late ?? null;"), json());
    // The command that was in flight is answered from another thread: the page gets it once.
    std::optional<lumova::shell::Reply> reply;
    {
        std::lock_guard lock(held().mutex);
        reply = std::move(held().reply);
        held().reply.reset();
    }
    ASSERT_TRUE(reply);
    std::thread([r = *reply] {
        r.resolve("tardif");
        r.resolve("encore");
    }).join();
    reply.reset();
    EXPECT_EQ(run_js(o.view, "return await window.__held;"), (json::array({"ok", "tardif"})));
}
