// The real shell under an X server: both windows, the bridge, events, channels, drops, the
// origin check and the app scheme.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fakes/site/fake_site.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using lumova::shell::App;
using lumova::shell::Invoke;
using lumova::shell::Json;
using lumova::shell::WindowEvent;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

// Incremented on entry to test_handler, before the command is looked at, so commands it declines
// count too. Tests read it before an attempt and compare afterwards: an equal value means that
// nothing reached the handler in between.
std::atomic<int> handled_calls{0};
// Filled by the hook that SetUp installs, in order of arrival, and not emptied anywhere here. A
// test that waits for a further event must therefore compare with a count taken beforehand.
std::vector<WindowEvent> window_events;

// The order of the scripts matters. The classic early.js runs while the page is being parsed, the
// inline script would set `__inline` if the policy let it, and the module runs only after parsing.
// Each leaves a global that a test reads later.
constexpr const char* index_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>lumova</title>
<script src="/assets/early.js"></script>
<script>window.__inline = 1;</script>
<script type="module" src="/assets/app.js"></script>
</head><body><p id="t">page</p></body></html>)";

// Records what the first script of the page can see. It stays null if the bridge object is not
// there yet, so reading back "popup" shows that the bridge was set up before any script of the
// page ran.
constexpr const char* early_js =
    "window.__labelAtStart = window.__LUMOVA__ ? window.__LUMOVA__.label : null;";

// `__ready` is set only once all six listen calls have been answered, the test event and the five
// shell events. Emitting before that could lose an event, which is why wait_ready polls this flag.
// `__got` keeps bare payloads, while `__shell` keeps [name, payload] pairs so that the order
// across different events can be checked.
constexpr const char* app_js = R"(
import { value } from "./chunk.js";
window.__chunk = value;
window.__got = [];
window.__shell = [];
const L = window.__LUMOVA__;
const names = ["shell-drag-enter", "shell-drag-over", "shell-drag-drop", "shell-drag-leave",
               "shell-focus"];
Promise.all([L.listen("test-event", (e) => window.__got.push(e.payload)),
             ...names.map((n) => L.listen(n, (e) => window.__shell.push([n, e.payload])))])
  .then(() => { window.__ready = true; });
)";

// A frame of the page's own address that tries the bridge from inside: through the message handler
// every frame sees (asking for the key, forged keys, no key) and, when it may reach the top window,
// by feeding the top page's inbound entry a forged batch. It reports to the top page.
constexpr const char* frame_html = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/assets/frame.js"></script></head><body></body></html>)";

// The tries are sent one at a time, each awaited, so the answers line up with the seven entries. A
// rejected post is stored as `thrown` and has no `ok`, which fails the test's check. `injected`
// says only whether the parent's function could be called: "tried" does not mean that the batch
// was accepted. The report goes through postMessage because that works across origins, so the
// sandboxed frame can use it too.
constexpr const char* frame_js = R"(
(async () => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumova;
  const out = { kind: location.search.slice(1), origin: String(self.origin),
                bridge: typeof window.__LUMOVA__, handler: !!h, answers: [], injected: null };
  const tries = [
    { hello: 1 },
    { tok: "forgé", cmd: "echo", args: {} },
    { tok: "forgé", cmd: "plugin:app|version", args: {} },
    { tok: "forgé", cmd: "plugin:event|listen", args: { event: "test-event", handler: 7 } },
    { cmd: "echo", args: {} },
    { tok: "", cmd: "noop" },
    { hello: 1, tok: "forgé", cmd: "echo" },
  ];
  if (h) {
    for (const t of tries) {
      try { out.answers.push(JSON.parse(await h.postMessage(JSON.stringify(t)))); }
      catch (e) { out.answers.push({ thrown: String(e) }); }
    }
  }
  try {
    parent.__LUMOVA_IN__("forgé", [["e", "test-event", "injecté"]]);
    out.injected = "tried";
  } catch (e) {
    out.injected = "unreachable";
  }
  parent.postMessage({ lumovaFrame: out }, "*");
})();
)";

// Builds a new asset set on each call. Several texts are read back word for word by the tests,
// such as the chunk's 42 and the lazy module's "paresseux", so a change here needs the same change
// there.
std::shared_ptr<lumova::shell::MapAssets> test_assets() {
    return std::make_shared<lumova::shell::MapAssets>(
        std::map<std::string, std::string, std::less<>>{
            {"/index.html", index_html},
            {"/assets/early.js", early_js},
            {"/assets/app.js", app_js},
            {"/assets/chunk.js", "export const value = 42;"},
            {"/assets/lazy.js", "export default 'paresseux';"},
            {"/assets/style.css", "p { color: red; }"},
            {"/frame.html", frame_html},
            {"/assets/frame.js", frame_js},
        });
}

// The return value says whether the command is known, not whether it has been answered. True is
// returned even when a thread will reply later or when no reply comes at all; false leaves the
// call to the shell, which then tells the page that the command was not found.
bool test_handler(Invoke& call) {
    ++handled_calls;
    if (call.command == "echo") {
        // The sending window's label is added to a copy of the arguments, so a test can tell which
        // page the shell believes is calling. An argument already named "label" would be
        // overwritten.
        Json out = call.args;
        out["label"] = call.label;
        call.reply.resolve(out);
    } else if (call.command == "noop") {
        call.reply.resolve(nullptr);
    } else if (call.command == "fail") {
        call.reply.reject("Échec voulu");
    } else if (call.command == "silent") {
        // Answers nothing: the shell must still settle the page's promise.
    } else if (call.command == "stream") {
        auto channel = call.channel("onEvent");
        // A missing channel is an error of a known command, so it is rejected here and the
        // function still returns true. Returning false would make the shell answer a second time,
        // as if the command did not exist.
        if (!channel) {
            call.reply.reject("pas de canal");
            return true;
        }
        int count = call.args.value("count", 0);
        // The thread takes copies of the channel and the reply, since `call` is only a reference
        // and the handler returns at once. The reply is resolved after the last send; the test
        // relies on this to check that all messages come before it. A missing count is 0, which
        // sends nothing and still replies.
        std::thread([channel = *channel, count, reply = call.reply] {
            for (int i = 0; i < count; ++i) {
                channel.send(i);
            }
            reply.resolve("fin");
        }).detach();
    } else if (call.command == "interleave") {
        // Channel messages and events from one thread, alternating: the page must see them in
        // the order they were sent, even though channel messages travel in batches.
        auto channel = call.channel("onEvent");
        if (!channel) {
            call.reply.reject("pas de canal");
            return true;
        }
        int count = call.args.value("count", 0);
        // Each round sends two channel messages and then one event that repeats the second number:
        // for i = 3 the page must see 6, 7 and then the event 7. An event that overtook a batch
        // still waiting to go out would arrive before its own number.
        std::thread([app = call.app(), label = call.label, channel = *channel, count,
                     reply = call.reply] {
            for (int i = 0; i < count; ++i) {
                channel.send(2 * i);
                channel.send(2 * i + 1);
                app.emit_to(label, "between", 2 * i + 1);
            }
            reply.resolve("fin");
        }).detach();
    } else {
        return false;
    }
    return true;
}

// Describes the two windows that the tests expect, down to their sizes and flags. Main must stay
// first in the list, because the held-page fixture changes it by index.
lumova::shell::AppContext test_context() {
    lumova::shell::AppContext c;
    c.product_name = "lumova";
    c.identifier = "io.lumova.desktop.shelltest";
    c.package.version = "0.4.4";
    lumova::shell::WindowConfig main;
    main.label = "main";
    main.title = "lumova";
    main.width = 880;
    main.height = 680;
    // Set well above the 100 by 100 that a test later asks for, so that the limit has something to
    // act on.
    main.min_size = std::pair{420, 520};
    main.center = true;
    lumova::shell::WindowConfig popup;
    popup.label = "popup";
    popup.title = "lumova";
    popup.width = 600;
    popup.height = 360;
    popup.resizable = false;
    popup.decorations = false;
    popup.transparent = true;
    popup.shadow = false;
    popup.always_on_top = true;
    popup.skip_taskbar = true;
    c.windows = {main, popup};
    // Permission goes by window label. A window opened later under another label, such as the
    // reading window, is not in this list.
    c.permissions.windows = {"main", "popup"};
    // Two entries are chosen for what they show. "plugin:window|title" is granted although the
    // shell does not support it, and "plugin:window|set_size" is left out, so the tests can tell
    // the "not supported" answer from the "not allowed" one.
    c.permissions.operations = {"plugin:event|listen",
                                "plugin:event|unlisten",
                                "plugin:app|version",
                                "plugin:clipboard-manager|read_text",
                                "plugin:clipboard-manager|write_text",
                                "plugin:window|title"};
    // Scripts have no rule of their own and fall under default-src, which admits files of the
    // app's origin but not inline code. That is what keeps the inline script of index_html from
    // running.
    c.content_security_policy = "default-src 'self'; img-src 'self' data:";
    c.assets = test_assets();
    return c;
}

// The app's folders of this test process, so what WebKit writes can be checked.
const fs::path& test_home() {
    // A function-local static, so the folders are made and the variables set once per process, on
    // the first call. SetUp makes that call before it builds the shell; later, the shell or WebKit
    // could already have settled on the user's real folders.
    static const struct Home {
        fs::path root;
        Home() {
            std::string tmpl = (fs::path(::testing::TempDir()) / "shell-home-XXXXXX").string();
            // mkdtemp replaces the six X characters in place, so it needs a writable string, and
            // `root` may be taken from `tmpl` only after the call.
            EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
            root = tmpl;
            setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        }
        ~Home() {
            // The overload with an error code reports failure instead of throwing. An exception
            // leaving a destructor would end the test process.
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } home;
    return home.root;
}

// Builds a fresh shell for each test and holds it until the end of the test. The two virtual
// methods are its points of variation: a derived fixture changes the context the shell is built
// from, or the list of pages that SetUp waits for.
class ShellGui : public ::testing::Test {
protected:
    void SetUp() override {
        (void)test_home();
        lumova::shell::ShellConfig config;
        config.argv = {"shell_gui_test"};
        config.single_instance = false;
        config.command_handler = test_handler;
        // Every event is recorded before it is acted on, so a refused close still appears in the
        // list. Only main's close is refused and turned into a hide; the popup's goes ahead and
        // ends with a Destroyed event.
        config.window_event_hook = [](App& app, WindowEvent& e) {
            window_events.push_back(e);
            if (e.kind == WindowEvent::Kind::CloseRequested && e.label == "main") {
                e.prevent_close();
                app.window("main").hide();
            }
        };
        auto built = lumova::shell::build_shell(config, make_context());
        ASSERT_TRUE(built) << built.error();
        // A successful build may still carry no app, so this is checked separately before it is
        // dereferenced. A fatal failure here also keeps the test body from running with an empty
        // `app`.
        ASSERT_TRUE(built->app);
        app.emplace(*built->app);
        // A fatal failure inside wait_ready returns from that helper only, so the loop goes on to
        // the next label. The test body is skipped afterwards all the same.
        for (const char* label : ready_at_start()) wait_ready(label);
    }

    virtual lumova::shell::AppContext make_context() { return test_context(); }
    // Must name only pages that load by themselves. A page that is held back never sets `__ready`
    // during SetUp, and waiting for it would fail every test of the fixture.
    virtual std::vector<const char*> ready_at_start() { return {"main", "popup"}; }

    WebKitWebView* view(const char* label) { return lumova::shell::testing::web_view(*app, label); }

    // Waits until the page of `label` has set up its listeners.
    void wait_ready(const char* label) {
        // An evaluation that fails, as it can while a page is still loading, counts as "not yet"
        // and is tried again. The strict comparison in the script turns an undefined flag into
        // false.
        ASSERT_TRUE(pump_until([&] {
            auto r = run_js(view(label), "return window.__ready === true;");
            return r && *r == true;
        })) << label;
    }

    // Runs the text as the body of an async function, so it may use both `await` and `return`. A
    // failed run is recorded without stopping the test and gives the text "<échec>", so the
    // comparison that follows fails visibly too.
    json js(const char* label, const std::string& body) {
        auto r = run_js(view(label), body);
        EXPECT_TRUE(r.has_value()) << body;
        return r.value_or(json("<échec>"));
    }

    std::optional<App> app;
};

TEST_F(ShellGui, BothWindowsExistHiddenWithTheirSettingsAfterStart) {
    // The labels are sorted first, so the test does not depend on the order in which the shell
    // lists its windows.
    auto labels = app->window_labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"main", "popup"}));
    EXPECT_EQ(app->window("main").is_visible(), false);
    EXPECT_EQ(app->window("popup").is_visible(), false);
    EXPECT_EQ(app->window("main").size(), (lumova::shell::Size{880, 680}));
    EXPECT_EQ(app->window("popup").size(), (lumova::shell::Size{600, 360}));
    // A handle can be asked for with any label, and an unknown one simply answers that its window
    // does not exist.
    EXPECT_EQ(app->window("nowhere").exists(), false);

    // The web view's toplevel widget is the window itself, so the decorations and hints are read
    // from GTK rather than from the shell's own account of them.
    auto* popup = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("popup"))));
    auto* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("main"))));
    EXPECT_FALSE(gtk_window_get_decorated(popup));
    EXPECT_FALSE(gtk_window_get_resizable(popup));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(popup));
    EXPECT_TRUE(gtk_window_get_decorated(main));
    EXPECT_TRUE(gtk_window_get_resizable(main));
    EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main));
    EXPECT_STREQ(gtk_window_get_title(main), "lumova");

    // The main window keeps its minimum size.
    app->window("main").show();
    // Asks for less than the minimum of 420 by 520. The resize is settled with the X server later,
    // hence the pause before the size is read, and only the lower bounds are checked.
    app->window("main").set_size({100, 100});
    ASSERT_TRUE(pump_until([&] { return app->window("main").is_visible() == true; }));
    lumova::test::pump_for(std::chrono::milliseconds(200));
    auto size = app->window("main").size();
    ASSERT_TRUE(size);
    EXPECT_GE(size->width, 420);
    EXPECT_GE(size->height, 520);

    // The bar is not resizable by the user, yet the core sizes it before each showing.
    app->window("popup").set_size({500, 200});
    app->window("popup").show();
    ASSERT_TRUE(pump_until([&] { return app->window("popup").is_visible() == true; }));
    lumova::test::pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app->window("popup").size(), (lumova::shell::Size{500, 200}));
    app->window("popup").set_size({640, 300});  // and again while it is shown
    lumova::test::pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(app->window("popup").size(), (lumova::shell::Size{640, 300}));
}

TEST_F(ShellGui, ClosingMainOnlyHidesItWhilePopupCloses) {
    // Both windows are shown first because gtk_window_close does nothing on a window that has not
    // been realized. The close itself is queued for the main loop, so its effects appear only
    // while events are being pumped.
    app->window("main").show();
    app->window("popup").show();
    ASSERT_TRUE(pump_until([&] { return app->window("popup").is_visible() == true; }));
    auto* main = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("main"))));
    auto* popup = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view("popup"))));
    gtk_window_close(main);
    gtk_window_close(popup);
    ASSERT_TRUE(pump_until([&] {
        return app->window("popup").exists() == false && app->window("main").is_visible() == false;
    }));
    // Hidden and destroyed must not be confused here: both make the window disappear, but only a
    // hidden main window still exists and can be shown again.
    EXPECT_EQ(app->window("main").exists(), true);
    auto destroyed = std::count_if(window_events.begin(), window_events.end(), [](auto& e) {
        return e.kind == WindowEvent::Kind::Destroyed && e.label == "popup";
    });
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ShellGui, PageInPopupInvokesCommandsAndGetsOneReplyEach) {
    EXPECT_EQ(js("popup", "return window.__labelAtStart;"), "popup");
    EXPECT_EQ(js("main", "return window.__LUMOVA__.label;"), "main");
    EXPECT_EQ(js("popup", "return window.__LUMOVA__.version;"), "0.4.4");
    EXPECT_EQ(js("popup", "return await window.__LUMOVA__.invoke('echo', {x: 1, s: 'é'});"),
              (json{{"x", 1}, {"s", "é"}, {"label", "popup"}}));
    EXPECT_EQ(js("popup",
                 "try { await window.__LUMOVA__.invoke('fail'); return 'non'; }"
                 " catch (e) { return 'erreur:' + e; }"),
              "erreur:Échec voulu");
    EXPECT_EQ(js("popup",
                 "try { await window.__LUMOVA__.invoke('nulle_part'); return 'non'; }"
                 " catch (e) { return e; }"),
              "Commande introuvable : nulle_part");
    // test_handler claims "silent" by returning true but never touches the reply. The page must
    // then get a different message from the one for an unknown command, and its promise must not
    // stay pending.
    EXPECT_EQ(js("popup",
                 "try { await window.__LUMOVA__.invoke('silent'); return 'non'; }"
                 " catch (e) { return e; }"),
              "La commande silent n'a pas répondu.");
    // Built-in operations: granted ones answer, others are refused.
    EXPECT_EQ(js("popup", "return await window.__LUMOVA__.invoke('plugin:app|version');"), "0.4.4");
    // set_size is not among the granted operations, so it is refused as not allowed. The title
    // call after it is granted but has no implementation, so it gets the other message.
    EXPECT_EQ(js("popup",
                 "try { await window.__LUMOVA__.invoke('plugin:window|set_size', {});"
                 " return 'non'; } catch (e) { return e; }"),
              "Opération non autorisée : plugin:window|set_size");
    EXPECT_EQ(js("popup",
                 "try { await window.__LUMOVA__.invoke('plugin:window|title');"
                 " return 'non'; } catch (e) { return e; }"),
              "Opération non prise en charge : plugin:window|title");
    // Many calls at once: each gets its own reply.
    EXPECT_EQ(js("popup",
                 "const r = await Promise.all([...Array(50).keys()].map("
                 "(i) => window.__LUMOVA__.invoke('echo', {i})));"
                 " return r.every((v, i) => v.i === i);"),
              true);
}

TEST_F(ShellGui, ClipboardTextThroughTheBridge) {
    EXPECT_EQ(js("popup",
                 "await window.__LUMOVA__.invoke('plugin:clipboard-manager|write_text',"
                 " {text: 'copié depuis la page'});"
                 " return await window.__LUMOVA__.invoke("
                 "'plugin:clipboard-manager|read_text');"),
              "copié depuis la page");
    // The app reads what the page has just written, and below the main page reads what the app
    // writes. Both directions are covered, and by different windows, so a clipboard kept
    // separately for each page would fail.
    EXPECT_EQ(app->read_clipboard_text(), "copié depuis la page");
    EXPECT_TRUE(app->write_clipboard_text("depuis le cœur"));
    EXPECT_EQ(js("main",
                 "return await window.__LUMOVA__.invoke("
                 "'plugin:clipboard-manager|read_text');"),
              "depuis le cœur");
}

TEST_F(ShellGui, EventEmittedToPopupReachesItAndNotMain) {
    // The popup must end up with 1 and 2, since it gets its own event and the one sent to all.
    // Main gets only 2: the first event is not addressed to it, and nothing on its page listens to
    // "other-event".
    app->emit_to("popup", "test-event", Json{{"n", 1}});
    app->emit("test-event", Json{{"n", 2}});
    app->emit_to("main", "other-event", Json{{"n", 3}});
    // A reply comes only after everything emitted to that page before it.
    const char* read = "await window.__LUMOVA__.invoke('noop'); return window.__got;";
    EXPECT_EQ(js("popup", read), (json::array({{{"n", 1}}, {{"n", 2}}})));
    EXPECT_EQ(js("main", read), (json::array({{{"n", 2}}})));

    // After unlisten nothing more arrives.
    js("main",
       "window.__un = await window.__LUMOVA__.listen('late', (e) => window.__got.push(e.payload));"
       " return true;");
    // Sent while the listener is still active. The noop call that follows waits for its delivery
    // before the listener is removed, so "un" must be in the list; "deux" is sent after the
    // removal and must not be.
    app->emit_to("main", "late", Json("un"));
    js("main", "await window.__LUMOVA__.invoke('noop'); await window.__un(); return true;");
    app->emit_to("main", "late", Json("deux"));
    EXPECT_EQ(js("main", read), (json::array({{{"n", 2}}, "un"})));
}

TEST_F(ShellGui, ChannelMessagesArriveInOrderBeforeTheReply) {
    auto r = js("popup", R"(
        const got = [];
        const ch = new window.__LUMOVA__.Channel((m) => got.push(m));
        const res = await window.__LUMOVA__.invoke('stream', {onEvent: ch, count: 2000})
            .then((v) => ({v, n: got.length}));
        return {res, inOrder: got.every((m, i) => m === i), total: got.length};)");
    EXPECT_EQ(r["res"]["v"], "fin");
    // `n` is the number of messages at the moment the reply arrived, while `total` is read after
    // the await. Both have to be 2000: a smaller `n` would mean that the reply overtook messages
    // still on their way.
    EXPECT_EQ(r["res"]["n"], 2000);
    EXPECT_EQ(r["inOrder"], true);
    EXPECT_EQ(r["total"], 2000);
}

TEST_F(ShellGui, ChannelMessagesAndEventsFromOneThreadKeepTheirOrder) {
    auto r = js("popup", R"(
        const got = [];
        const un = await window.__LUMOVA__.listen('between', (e) => got.push('e' + e.payload));
        const ch = new window.__LUMOVA__.Channel((m) => got.push('c' + m));
        await window.__LUMOVA__.invoke('interleave', {onEvent: ch, count: 500});
        await un();
        const want = [];
        for (let i = 0; i < 500; i++) want.push('c' + 2 * i, 'c' + (2 * i + 1), 'e' + (2 * i + 1));
        return {same: JSON.stringify(got) === JSON.stringify(want), total: got.length};)");
    // 500 rounds of two messages and one event make 1500 entries. Checking the total apart from
    // the order tells lost messages from messages in the wrong place.
    EXPECT_EQ(r["total"], 1500);
    EXPECT_EQ(r["same"], true);
}

TEST_F(ShellGui, FileDropOnPopupReachesThePageAsTheDropEventWithItsPaths) {
    std::string tmpl = (fs::path(::testing::TempDir()) / "drop-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The space and the accents are percent-encoded in a file URI, so the expected paths come out
    // right only if each URI is decoded back into a plain path.
    std::vector<fs::path> files = {fs::path(tmpl) / "rapport été.pdf", fs::path(tmpl) / "a b.txt"};
    for (auto& f : files) {
        std::ofstream(f) << "x";
    }

    // A real text/uri-list selection, obtained through the clipboard.
    static std::vector<std::string> uris;
    // The list is static because the callback below is passed to GTK as a plain function pointer
    // and cannot capture anything. It is emptied first, since a static keeps its content if the
    // test runs again in the same process.
    uris.clear();
    for (auto& f : files) {
        gchar* u = g_filename_to_uri(f.c_str(), nullptr, nullptr);
        uris.emplace_back(u);
        g_free(u);
    }
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    // A selection with a name of its own behaves like a clipboard but leaves the session's real
    // one alone.
    GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("LUMOVA_TEST_DROP"));
    ASSERT_TRUE(gtk_clipboard_set_with_data(
        clipboard, &target, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            // GTK expects an array of pointers ended by a null. The pointers refer to the strings
            // in `uris`, which are left unchanged while GTK encodes them into the selection data.
            std::vector<gchar*> list;
            for (auto& u : uris) {
                list.push_back(u.data());
            }
            list.push_back(nullptr);
            gtk_selection_data_set_uris(data, list.data());
        },
        nullptr, nullptr));
    struct Drive {
        App* app;
        bool done = false;
    } drive{&*app};
    // The selection data is valid only inside the callback, so the whole drag is played from
    // there. `drive` lives on the stack, and the test waits for `done` before it goes on.
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("text/uri-list"),
        [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
            auto* d = static_cast<Drive*>(p);
            namespace t = lumova::shell::testing;
            // Four GTK signals must become three page events: enter at 10,20, over at 30,40 and
            // the drop. The leave is not passed on to the page because a drop follows it.
            t::drag_motion(*d->app, "popup", 10, 20);
            t::drag_motion(*d->app, "popup", 30, 40);
            t::drag_leave(*d->app, "popup");  // GTK's leave before every drop
            t::drag_drop(*d->app, "popup", 30, 40, data);
            d->done = true;
        },
        &drive);
    ASSERT_TRUE(pump_until([&] { return drive.done; }));

    const char* read = "await window.__LUMOVA__.invoke('noop'); return window.__shell;";
    json expected = json::array({
        json::array({"shell-drag-enter", {{"position", {{"x", 10}, {"y", 20}}}}}),
        json::array({"shell-drag-over", {{"position", {{"x", 30}, {"y", 40}}}}}),
        json::array({"shell-drag-drop",
                     {{"paths", {files[0].string(), files[1].string()}},
                      {"position", {{"x", 30}, {"y", 40}}}}}),
    });
    EXPECT_EQ(js("popup", read), expected);
    // The main page listens to the same events, so its empty list shows that drag events go only
    // to the window they happen in.
    EXPECT_EQ(js("main", read), json::array());

    // A drag that leaves without a drop ends with the leave event.
    namespace t = lumova::shell::testing;
    t::drag_motion(*app, "popup", 5, 6);
    t::drag_leave(*app, "popup");
    auto after = js("popup", read);
    // The page's list is not cleared between the two drags. The first three entries belong to the
    // drop, so the new enter and leave are at positions 3 and 4; the size is checked before they
    // are read.
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[3], json::array({"shell-drag-enter", {{"position", {{"x", 5}, {"y", 6}}}}}));
    EXPECT_EQ(after[4], json::array({"shell-drag-leave", nullptr}));
    fs::remove_all(tmpl);
}

TEST_F(ShellGui, FocusChangesReachThePageAndTheHook) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view("popup")));
    // Realizing the window gives it the GDK window that the event has to name, without putting it
    // on screen.
    gtk_widget_realize(window);
    for (bool in : {true, false}) {
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        // gdk_event_free releases the event's reference to its window. The extra reference taken
        // here is the one it gives back; without it, the real window would lose a reference still
        // in use.
        event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->focus_change.in = in;
        gtk_widget_event(window, event);
        gdk_event_free(event);
    }
    EXPECT_EQ(
        js("popup",
           "await window.__LUMOVA__.invoke('noop');"
           " return window.__shell.filter((e) => e[0] === 'shell-focus');"),
        (json::array({json::array({"shell-focus", true}), json::array({"shell-focus", false})})));
    auto focused = std::count_if(window_events.begin(), window_events.end(), [](auto& e) {
        return e.kind == WindowEvent::Kind::Focused && e.label == "popup";
    });
    // The page is told of both the gain and the loss of focus, but the hook records a Focused
    // event only for the gain. Two changes therefore give a count of one.
    EXPECT_EQ(focused, 1);
}

TEST_F(ShellGui, PageFromAnotherOriginCannotInvokeAnything) {
    int before = handled_calls.load();
    auto loads = [] {
        return std::count_if(window_events.begin(), window_events.end(), [](auto& e) {
            return e.kind == WindowEvent::Kind::PageLoaded && e.label == "main";
        });
    };
    // The app's own page has already been loaded and counted at this point. Waiting for a count
    // above this one makes sure the scripts below run in the foreign page and not in the one it
    // replaces.
    auto loaded_before = loads();
    ASSERT_TRUE(lumova::shell::testing::load_html_unchecked(
        *app, "main", "<!doctype html><p>ailleurs</p>", "http://127.0.0.1:9/"));
    ASSERT_TRUE(pump_until([&] { return loads() > loaded_before; }));
    EXPECT_EQ(js("main", "return location.origin;"), "http://127.0.0.1:9");
    EXPECT_EQ(js("main", "return typeof window.__LUMOVA__;"), "undefined");
    // Posting straight to the handler is refused, for commands and built-ins alike.
    for (const char* cmd : {"echo", "plugin:app|version", "plugin:event|listen"}) {
        // The bridge object is absent from this page, but WebKit's message handler can still be
        // reached, so the call is posted to it directly. The answer is JSON text, which is parsed
        // before its fields are compared.
        auto r =
            js("main", std::string("const raw = await window.webkit.messageHandlers.lumova"
                                   ".postMessage(JSON.stringify({tok: 't', cmd: '") +
                           cmd + "', args: {event: 'x', handler: 1}})); return JSON.parse(raw);");
        EXPECT_EQ(r["ok"], false) << cmd;
        EXPECT_EQ(r["e"], "Appel refusé : cette page n'est pas autorisée.") << cmd;
    }
    EXPECT_EQ(handled_calls.load(), before);
}

TEST_F(ShellGui, AppWindowsStayOnTheAppOrigin) {
    // A page's own navigation elsewhere is refused; the document stays.
    js("main", "window.__mark = 'reste'; location.href = 'http://127.0.0.1:9/'; return true;");
    // Nor can a frame of another origin be put inside it to reach the bridge from there.
    int before = handled_calls.load();
    js("main",
       "const f = document.createElement('iframe');"
       " f.src = \"data:text/html,<script>window.webkit.messageHandlers.lumova.postMessage("
       "JSON.stringify({tok: 't', cmd: 'echo', args: {}}))</script>\";"
       " document.body.appendChild(f); return true;");
    // Neither the refused navigation nor the frame reports back, so there is no condition to wait
    // for. The pause gives both the time to take effect before the handler count and the document
    // are checked.
    lumova::test::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(handled_calls.load(), before);
    // The mark is lost with its document. Reading it back proves that the page was not replaced,
    // not even by a reload at the same address, which the origin alone would not show.
    EXPECT_EQ(js("main", "return [location.origin, window.__mark];"),
              (json::array({"lumova://localhost", "reste"})));
    EXPECT_EQ(js("main", "return window.open('http://127.0.0.1:9/') === null;"), true);
}

// The main window's page held back until the first window is on screen.
class ShellGuiHeldPage : public ShellGui {
protected:
    lumova::shell::AppContext make_context() override {
        auto c = test_context();
        c.windows[0].page_after_first_paint = true;
        return c;
    }
    // Main is left out because its page has not been asked for yet when SetUp waits.
    std::vector<const char*> ready_at_start() override { return {"popup"}; }

    // WebKit gives a null address until a load has been started. True therefore means only that
    // the page has been requested; a test that needs its bridge must still call wait_ready.
    bool main_page_asked() { return webkit_web_view_get_uri(view("main")) != nullptr; }
};

TEST_F(ShellGuiHeldPage, HeldPageLoadsOnceAnotherWindowDrewShown) {
    // Leaves time for a load that comes too early to show itself. The popup's page is already up,
    // but a page drawn in a hidden window must not release the held one.
    lumova::test::pump_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(main_page_asked());  // the bar's page loaded, its window still hidden
    app->window("popup").show();
    ASSERT_TRUE(pump_until([&] { return main_page_asked(); }));
    EXPECT_EQ(app->window("popup").is_visible(), true);
    wait_ready("main");
    EXPECT_EQ(app->window("main").is_visible(), false);
}

TEST_F(ShellGuiHeldPage, HeldPageLoadsWhenItsWindowIsShown) {
    EXPECT_FALSE(main_page_asked());
    app->window("main").show();
    wait_ready("main");
    // With the popup still hidden, its first drawing cannot have released the page, so the load
    // must come from showing main itself.
    EXPECT_EQ(app->window("popup").is_visible(), false);
}

TEST_F(ShellGuiHeldPage, HeldPageLoadsWhenAsked) {
    EXPECT_FALSE(main_page_asked());
    app->load_deferred_pages();
    wait_ready("main");
    // Both windows are still hidden, which rules out the other two triggers: only the explicit
    // request can have loaded the page.
    EXPECT_EQ(app->window("main").is_visible(), false);
    EXPECT_EQ(app->window("popup").is_visible(), false);
}

// Without a content-security policy (the policy alone keeps a sandboxed frame from running our
// scripts), so the bridge's own checks are what is tested.
class ShellGuiWithoutPolicy : public ShellGui {
protected:
    lumova::shell::AppContext make_context() override {
        auto c = test_context();
        c.content_security_policy.clear();
        return c;
    }
};

TEST_F(ShellGuiWithoutPolicy, FramesOfThePageCannotCallNorResetTheTopDocument) {
    int before = handled_calls.load();
    // The message listener is installed before the frames are added, so no report can be missed.
    // "allow-scripts" without "allow-same-origin" gives the first frame an opaque origin, while
    // the second shares the page's. The text after the question mark comes back as the report's
    // `kind`.
    js("main",
       "window.__frames = [];"
       " window.addEventListener('message', (e) => {"
       "   if (e.data && e.data.lumovaFrame) window.__frames.push(e.data.lumovaFrame); });"
       " for (const [q, sandboxed] of [['sandboxed', true], ['same', false]]) {"
       "   const f = document.createElement('iframe');"
       "   if (sandboxed) f.setAttribute('sandbox', 'allow-scripts');"
       "   f.src = '/frame.html?' + q;"
       "   document.body.appendChild(f);"
       " } return true;");
    ASSERT_TRUE(pump_until([&] {
        auto n = run_js(view("main"), "return window.__frames.length;");
        return n && *n == 2;
    })) << js("main", "return window.__frames;").dump();
    // The frames load independently and may report in either order, so the checks below go by
    // `kind` and not by position.
    auto frames = js("main", "return window.__frames;");
    int refused = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.dump());
        EXPECT_EQ(f["bridge"], "undefined");
        EXPECT_EQ(f["origin"], f["kind"] == "sandboxed" ? "null" : "lumova://localhost");
        // Each frame sees the handler: every attempt through it is answered with the refusal.
        ASSERT_EQ(f["handler"], true);
        // One answer for each entry of `tries` in frame_js; the two lengths must change together.
        // With two frames this makes the 14 attempts named in the printed line.
        ASSERT_EQ(f["answers"].size(), 7u);
        for (const auto& a : f["answers"]) {
            EXPECT_EQ(a["ok"], false);
            EXPECT_EQ(a["e"], "Appel refusé : cette page n'est pas autorisée.");
            refused += a["ok"] == false ? 1 : 0;
        }
        // The opaque origin keeps the sandboxed frame from touching its parent at all. The other
        // frame can call the parent's inbound function, so there the batch itself has to be
        // dropped, which the check of `__got` below shows.
        EXPECT_EQ(f["injected"], f["kind"] == "sandboxed" ? "unreachable" : "tried");
    }
    // Compared at this point because the noop and echo calls below do reach the handler and raise
    // the count.
    EXPECT_EQ(handled_calls.load(), before);
    // The top page keeps its listeners and its calls: an event emitted now still reaches it, and
    // the forged batch delivered nothing.
    app->emit_to("main", "test-event", Json("après les cadres"));
    EXPECT_EQ(js("main", "await window.__LUMOVA__.invoke('noop'); return window.__got;"),
              (json::array({"après les cadres"})));
    // A normal call still works, so the frames' requests for a key have not put the top page's own
    // out of use.
    EXPECT_EQ(js("main", "return await window.__LUMOVA__.invoke('echo', {n: 1});"),
              (json{{"n", 1}, {"label", "main"}}));
    std::printf("bridge attempts refused: %d calls of 14, and the forged batch dropped\n", refused);
    RecordProperty("bridge_attempts_refused", refused);
}

// The recording xdg-open of tests/fakes/opener first on PATH: links that reach the desktop's
// opener are written to a file.
struct RecordingOpener {
    fs::path dir;
    fs::path record;
    std::string old_path;
    RecordingOpener() {
        std::string tmpl = (fs::path(::testing::TempDir()) / "opener-XXXXXX").string();
        EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        record = dir / "ouverts.txt";
        setenv("LUMOVA_FAKE_OPENER_LOG", record.c_str(), 1);
        const char* p = std::getenv("PATH");
        // An unset PATH is kept as an empty string, since building a std::string from a null
        // pointer is not allowed.
        old_path = p ? p : "";
        // The folder goes in front, so a search for xdg-open finds the recording one first, while
        // every other program is still found through the old value. The change affects the whole
        // process until the destructor puts the old value back.
        setenv("PATH", (std::string(LUMOVA_SOURCE_DIR) + "/tests/fakes/opener:" + old_path).c_str(),
               1);
    }
    ~RecordingOpener() {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("LUMOVA_FAKE_OPENER_LOG");
        fs::remove_all(dir);
    }
    // The file exists only once something has been opened. If it is missing, the stream does not
    // open, nothing is copied, and the result is the empty string that the test compares with.
    std::string opened() const {
        std::ifstream in(record);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ShellGui, OutsideLinksOpenOnlyOnARealClick) {
    // Set up before the first click so that an opener started later gets the changed environment.
    // It lasts to the end of the test, which keeps even an unexpected opening away from the real
    // desktop.
    RecordingOpener opener;
    // Script-made clicks and windows: WebKit sees a link click, but no gesture. Scripts run
    // through the test's own evaluation count as gestures, and so do short timers started from
    // them; the page's clicks come from a timer longer than that.
    js("main",
       "window.__clicked = false; setTimeout(() => {"
       " const a = document.createElement('a'); a.href = 'https://exemple.invalid/script';"
       " document.body.appendChild(a); a.click();"
       " const b = document.createElement('a'); b.href = 'mailto:personne@exemple.invalid';"
       " document.body.appendChild(b); b.dispatchEvent(new MouseEvent('click', {bubbles: true}));"
       " window.open('https://exemple.invalid/fenetre'); window.__clicked = true; }, 1500);"
       " return true;");
    // `__clicked` is set as the last step of the timer, so all three attempts have been made once
    // it is true. The further second leaves time for an opener process to start and write its
    // line.
    ASSERT_TRUE(pump_until([&] {
        auto done = run_js(view("main"), "return window.__clicked;");
        return done && *done == true;
    }));
    lumova::test::pump_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(opener.opened(), "");
    EXPECT_EQ(js("main", "return location.origin;"), "lumova://localhost");

    // A click through the X server on a link that covers the page.
    js("main",
       "const a = document.createElement('a'); a.id = 'grand'; a.textContent = 'lien';"
       " a.href = 'https://exemple.invalid/clic';"
       " a.style = 'position:fixed;left:0;top:0;width:100%;height:100%;display:block;z-index:9';"
       " window.__presses = 0;"
       " addEventListener('mousedown', () => window.__presses++, true);"
       " document.body.appendChild(a); return true;");
    app->window("main").show();
    ASSERT_TRUE(pump_until([&] { return app->window("main").is_visible() == true; }));
    // Clicked once the page is drawn at its size in the shown window.
    ASSERT_TRUE(pump_until([&] {
        // Two animation frames in a row mean that the page has been drawn at least once since the
        // request. The size limits match the click made at 200,200 within the window, which has to
        // land on the link.
        auto ready = run_js(view("main"),
                            "await new Promise((ok) => requestAnimationFrame(() =>"
                            " requestAnimationFrame(ok)));"
                            " return document.visibilityState === 'visible' && innerWidth > 200"
                            " && innerHeight > 200;");
        return ready && *ready == true;
    }));
    // The only window shown is main ("lumova"); the pointer moves into it and clicks. On a
    // saturated machine the window can still be getting ready for input when the first press
    // comes (the page then sees none): the click is made again, at most three times, only while
    // the page has seen no press at all, so the link is never clicked twice.
    for (int attempt = 0; attempt < 3; ++attempt) {
        lumova::util::Command click;
        // xdotool runs these as one chain: the search result is the window meant by %1, the
        // pointer moves to 200,200 inside it, and button 1 is clicked. The anchors in the pattern
        // keep windows with longer titles out.
        click.argv = {"xdotool",  "search", "--onlyvisible", "--name", "^lumova$", "mousemove",
                      "--window", "%1",     "200",           "200",    "click",    "1"};
        // Other tests' windows come and go on the session's display: one that goes while
        // xdotool walks the window tree ends its search with BadWindow, before any click.
        auto clicked = lumova::util::run_process(click, {}, std::chrono::seconds(20));
        // Only a failed walk through the window tree is tried again, up to five times, because no
        // click has been made by then. Any other failure falls through to the assertion, since
        // repeating it could click twice.
        for (int search = 0; search < 5 && clicked && clicked->status != 0 &&
                             clicked->err.find("X_QueryTree") != std::string::npos;
             ++search)
            clicked = lumova::util::run_process(click, {}, std::chrono::seconds(20));
        ASSERT_TRUE(clicked && clicked->status == 0) << (clicked ? clicked->err : clicked.error());
        const bool pressed = pump_until(
            [&] {
                auto n = run_js(view("main"), "return window.__presses;");
                return n && n->is_number() && n->get<int>() > 0;
            },
            std::chrono::seconds(10));
        if (pressed) break;
    }
    ASSERT_TRUE(pump_until([&] { return !opener.opened().empty(); }, std::chrono::seconds(60)));
    lumova::test::pump_for(std::chrono::milliseconds(300));
    // The comparison covers the whole record, so it also shows that the link was opened exactly
    // once and that none of the scripted links arrived late.
    EXPECT_EQ(opener.opened(), "https://exemple.invalid/clic\n");
    EXPECT_EQ(js("main", "return location.origin;"), "lumova://localhost");
}

TEST_F(ShellGui, WebKitKeepsItsDataInsideTheAppsFolders) {
    // Uses both local storage and an indexed database so that WebKit has something to write. The
    // promise ends on success and on error alike, so a database that cannot be opened does not
    // leave the call hanging.
    js("main",
       "localStorage.setItem('clé', 'valeur');"
       " await new Promise((done) => { const r = indexedDB.open('essai', 1);"
       "   r.onupgradeneeded = () => r.result.createObjectStore('s');"
       "   r.onsuccess = done; r.onerror = done; });"
       " return true;");
    const fs::path data = test_home() / "data";
    const fs::path cache = test_home() / "cache";
    auto has_files = [](const fs::path& root) {
        std::error_code ec;
        // A folder that does not exist yet, or an entry that vanishes during the walk, sets the
        // error code and ends the loop with false. pump_until then simply asks again.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) return true;
        return false;
    };
    ASSERT_TRUE(pump_until([&] { return has_files(data / "io.lumova.desktop" / "webkit"); }));
    // Nothing in folders named after the program beside the app's own.
    EXPECT_FALSE(fs::exists(data / "lumova"));
    EXPECT_FALSE(fs::exists(cache / "lumova"));
    EXPECT_TRUE(fs::is_directory(cache / "io.lumova.desktop" / "webkit"));
}

// This process's WebKit web processes (children, or grandchildren under a sandbox helper).
std::vector<pid_t> own_web_processes() {
    // One pass over /proc collects the children and the name of each process; the search then
    // starts from this process and follows the children downwards. Web processes of other programs
    // on the machine are therefore never returned.
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        // A process can end between the listing of the folder and the opening of its file. It is
        // then skipped.
        if (!in) continue;
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The name stands in parentheses and may contain spaces or parentheses itself, so its end
        // is the last closing one. For "42 (a) b) S 7" the name is "a) b", and what follows gives
        // the state S and the parent 7.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = static_cast<pid_t>(std::atol(stat.c_str()));
        children[parent].push_back(pid);
        names[pid] = stat.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> found, todo{getpid()};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p]) {
            // The kernel keeps only 15 characters of a process name, so "WebKitWebProcess" appears
            // without its last letter. Comparing with the full name would find nothing.
            if (names[c].starts_with("WebKitWebProces")) found.push_back(c);
            todo.push_back(c);
        }
    }
    return found;
}

TEST_F(ShellGui, PagesWhoseWebProcessDiesAreLoadedAgain) {
    // The mark belongs to the current document. Both pages are already ready before the kill, so
    // only its absence tells a newly loaded page from the old one.
    js("popup", "window.__before = true; return true;");
    js("main", "window.__before = true; return true;");
    auto processes = own_web_processes();
    ASSERT_FALSE(processes.empty());
    for (pid_t p : processes) ::kill(p, SIGKILL);
    // A new document in each window, whose bridge answers again.
    for (const char* label : {"popup", "main"}) {
        ASSERT_TRUE(pump_until(
            [&] {
                // The evaluation can fail while the web process is gone; that counts as not ready,
                // and the wait goes on.
                auto r = run_js(view(label), "return window.__ready === true && !window.__before;");
                return r && *r == true;
            },
            std::chrono::seconds(30)))
            << label;
        EXPECT_EQ(js(label, "return await window.__LUMOVA__.invoke('noop');"), json(nullptr))
            << label;
    }
}

TEST_F(ShellGui, ModulesAndAssetsLoadFromTheAppScheme) {
    EXPECT_EQ(js("main", "return window.__chunk;"), 42);
    EXPECT_EQ(js("main", "return (await import('/assets/lazy.js')).default;"), "paresseux");
    // The policy is served and holds: the inline script never ran.
    EXPECT_EQ(js("main", "return typeof window.__inline;"), "undefined");
    EXPECT_EQ(js("main", "return (await fetch('/')).headers.get('content-security-policy');"),
              "default-src 'self'; img-src 'self' data:");
    // The content type has to be a JavaScript one, because a browser refuses to run a module
    // served as anything else.
    EXPECT_EQ(js("main",
                 "const r = await fetch('/assets/chunk.js');"
                 " return [r.status, r.headers.get('content-type'), await r.text()];"),
              (json::array({200, "text/javascript", "export const value = 42;"})));
    EXPECT_EQ(js("main",
                 "const r = await fetch('/assets/style.css');"
                 " return r.headers.get('content-type');"),
              "text/css");
    // A path without an entry shows the entry document.
    EXPECT_EQ(js("main",
                 "const r = await fetch('/reglages/compte');"
                 " return [r.headers.get('content-type'), (await r.text()).includes('early.js')];"),
              (json::array({"text/html", true})));
}

TEST_F(ShellGui, ReadingWindowLoadsOutsidePagesWithoutTheBridge) {
    std::vector<std::string> navigations;
    int finished = 0;
    lumova::fakes::FakeSite site;
    site.html("/", "<body><p>Bonjour lecteur</p></body>");
    lumova::shell::ReadingWindowOptions options;
    options.url = site.url() + "/";
    // Called for the window's navigations, the first one included, which is why the test later
    // looks at the last entry. Returning false cancels the navigation, so the probe address is
    // recorded but not loaded.
    options.on_navigation = [&](const std::string& uri) {
        navigations.push_back(uri);
        return uri.find("probe.invalid") == std::string::npos;
    };
    // Only calls with `done` set are counted, so the text is not read before the page has finished
    // loading.
    options.on_page_load = [&](bool done) { finished += done ? 1 : 0; };
    ASSERT_TRUE(app->open_reading_window("lecture-site-0", options));
    ASSERT_TRUE(pump_until([&] { return finished >= 1; }));
    auto* v = view("lecture-site-0");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(run_js(v,
                     "return [typeof window.__LUMOVA__, typeof (window.webkit &&"
                     " window.webkit.messageHandlers && window.webkit.messageHandlers.lumova),"
                     " document.body.innerText];"),
              (json::array({"undefined", "undefined", "Bonjour lecteur"})));
    // Its own navigation handler may cancel a navigation and read its address.
    run_js(v, "location.href = 'https://probe.invalid/#texte%20lu'; return true;");
    ASSERT_TRUE(pump_until([&] {
        return !navigations.empty() &&
               navigations.back().find("probe.invalid") != std::string::npos;
    }));
    // The address arrives as written, with its fragment and its percent-encoding intact. A caller
    // that passes text this way has to decode it itself.
    EXPECT_EQ(navigations.back(), "https://probe.invalid/#texte%20lu");
    // The two handlers refer to local variables of this test. Waiting until the window is gone
    // keeps them from being called after those variables have ended.
    app->window("lecture-site-0").destroy();
    ASSERT_TRUE(pump_until([&] { return app->window("lecture-site-0").exists() == false; }));
}

}  // namespace

namespace {

TEST_F(ShellGui, RunDeliversReadyThenTheExitRequestAndTheExitWithItsCode) {
    std::vector<std::pair<lumova::shell::RunEvent::Kind, std::optional<int>>> seen;
    // The exit is requested from inside the Ready event, so the loop has to finish by itself and
    // return the code. The first request fixes it at 3, which the ExitRequested and Exit events
    // then carry; Ready comes without a code.
    int code = app->run([&](App& a, lumova::shell::RunEvent& e) {
        seen.emplace_back(e.kind, e.exit_code);
        if (e.kind == lumova::shell::RunEvent::Kind::Ready) {
            a.exit(3);
            a.exit(4);  // a second request changes nothing
        }
    });
    EXPECT_EQ(code, 3);
    using K = lumova::shell::RunEvent::Kind;
    EXPECT_EQ(seen, (std::vector<std::pair<K, std::optional<int>>>{
                        {K::Ready, std::nullopt}, {K::ExitRequested, 3}, {K::Exit, 3}}));
}

TEST_F(ShellGui, MonitorsTrayAndManagedState) {
    auto monitors = app->monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_GT(monitors[0].geometry.width, 0);
    EXPECT_GE(monitors[0].scale_factor, 1);
    EXPECT_TRUE(app->cursor_position().has_value());
    EXPECT_TRUE(app->window("popup").current_monitor().has_value());
    // One visit to the GUI thread answers what the separate questions answer.
    const auto screen = app->screen_snapshot("popup");
    ASSERT_EQ(screen.monitors.size(), monitors.size());
    EXPECT_EQ(screen.monitors[0].geometry, monitors[0].geometry);
    EXPECT_EQ(screen.monitors[0].primary, monitors[0].primary);
    EXPECT_EQ(screen.pointer, app->cursor_position());
    EXPECT_EQ(screen.window_scale, app->window("popup").scale_factor());
    // An unknown label still gives a snapshot, only without a window scale.
    EXPECT_FALSE(app->screen_snapshot("absente").window_scale);

    struct Engine {
        int restarts = 0;
    };
    // State is looked up by its type. The answer is null until an object of that type has been
    // handed over, so callers must check it before use.
    EXPECT_EQ(app->state<Engine>(), nullptr);
    app->manage(std::make_shared<Engine>());
    ASSERT_NE(app->state<Engine>(), nullptr);
    EXPECT_EQ(app->state<Engine>()->restarts, 0);

    // The indicator library is optional: either a tray with its items, or a plain error.
    std::vector<std::string> clicked;
    lumova::shell::TrayConfig tray;
    tray.id = "io.lumova.desktop.shelltest";
    tray.icon = "dialog-information";
    tray.title = "lumova";
    tray.items = {{"open", "Ouvrir lumova"},
                  {"autostart", "Lancer à l'ouverture de session",
                   lumova::shell::TrayItem::Kind::Check, true},
                  {"sep", "", lumova::shell::TrayItem::Kind::Separator},
                  {"quit", "Quitter lumova"}};
    tray.on_menu = [&](App&, const std::string& id) { clicked.push_back(id); };
    auto made = app->create_tray(tray);
    if (!made) {
        // Without the indicator library, the failure must come with a message, and asking for an
        // item must give no value rather than "unchecked". The rest needs a real tray, so the test
        // ends here.
        EXPECT_FALSE(made.error().empty());
        EXPECT_EQ(app->tray_item_checked("autostart"), std::nullopt);
        return;
    }
    EXPECT_EQ(app->tray_item_checked("autostart"), true);
    app->set_tray_item_checked("autostart", false);
    // Leaves the main loop time to apply the change and to deliver any menu callback it might set
    // off, so that the check for no clicks below means something.
    lumova::test::pump_for(std::chrono::milliseconds(20));
    EXPECT_EQ(app->tray_item_checked("autostart"), false);
    EXPECT_TRUE(clicked.empty());  // set by code, not a click
    // "open" exists but is not a check item, so it has no checked state to report.
    EXPECT_EQ(app->tray_item_checked("open"), std::nullopt);
}

}  // namespace
