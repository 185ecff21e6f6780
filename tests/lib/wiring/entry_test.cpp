// Display-free parts of the process entry: the backend and page painting rules, the probe's
// answer rule, the generated context and its thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "lib/backend.hpp"
#include "lib/context_thread.hpp"
#include "lib/generated_context.hpp"
#include "lib/probe.hpp"
#include "shell/permissions.hpp"

using namespace lumova::lib;
using namespace std::chrono_literals;

// Checks the decisions taken at process start without opening a window. The backend, painting and
// probe rules take their environment, node folder or elapsed time as arguments, so tables of cases
// drive them with no real display and no waiting. The context tests assemble the generated context
// from empty assets and compare it with literal values, then put its permissions through the
// shell's own checks. The last tests run the builder on its dedicated thread, for both a result
// and an exception, and look up pages in the embedded assets.
TEST(Entry, BackendRuleOverAnInjectedEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        // The value the rule should ask to set; nullopt means the variable is left as it is.
        std::optional<std::string> set;
    };
    // Presence decides, not content: an empty DISPLAY still gives x11, and an empty GDK_BACKEND
    // still counts as a choice to keep. With both display variables present x11 wins, while
    // WAYLAND_DISPLAY alone sets nothing.
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, "x11"},
        {{{"DISPLAY", ""}}, "x11"},
        {{{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, "x11"},
        {{{"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}}, std::nullopt},
        {{{"DISPLAY", ":0"}, {"GDK_BACKEND", ""}}, std::nullopt},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // An absent variable gives nullopt and an empty one gives an empty string; the cases with
        // empty values depend on that difference.
        auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        EXPECT_EQ(gdk_backend_to_set(lookup), c.set) << c.env.size();
    }
}

// WebKit paints pages on the CPU unless a GPU render node can be opened, and a value the user
// set is never replaced.
TEST(Entry, PagesArePaintedOnTheCpuWithoutAUsableRenderNode) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("lumova-dri-" + std::to_string(::getpid()));
    struct Case {
        const char* what;
        // A plain file plays a node that opens. A directory under a node's name plays one that
        // cannot be opened, with no need for permission bits.
        std::vector<std::string> files, folders;  // under the node folder
        std::optional<std::string> user;          // WEBKIT_SKIA_ENABLE_CPU_RENDERING
        std::optional<std::string> set;
    };
    const Case cases[] = {
        {"no node folder", {}, {}, std::nullopt, "1"},
        {"a display node only", {"card0"}, {}, std::nullopt, "1"},
        {"a render node that cannot be opened", {"card0"}, {"renderD128"}, std::nullopt, "1"},
        {"a render node", {"card0", "renderD128"}, {}, std::nullopt, std::nullopt},
        {"a second render node usable", {"renderD129"}, {"renderD128"}, std::nullopt, std::nullopt},
        {"the user's own choice", {}, {}, "0", std::nullopt},
        {"the user's empty choice", {}, {}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case starts from nothing; otherwise the card0 or renderD128 of an earlier case
        // would still be there and change the answer.
        std::filesystem::remove_all(root);
        const auto dri = root / "dri";
        // Cases that list no entries leave the folder missing, which is itself the first situation
        // tested.
        if (!c.files.empty() || !c.folders.empty()) std::filesystem::create_directories(dri);
        // The temporary stream creates an empty file and closes it at the end of the statement,
        // before the rule looks at the folder.
        for (const auto& f : c.files) std::ofstream(dri / f) << "";
        for (const auto& f : c.folders) std::filesystem::create_directories(dri / f);
        auto lookup = [&](std::string_view name) -> std::optional<std::string> {
            return name == "WEBKIT_SKIA_ENABLE_CPU_RENDERING" ? c.user : std::nullopt;
        };
        EXPECT_EQ(cpu_painting_to_set(lookup, dri), c.set) << c.what;
    }
    std::filesystem::remove_all(root);
}

TEST(Entry, ProbeAnswersOnAnotherMonitorAtOnceAndOnTheSameOneAfter150ms) {
    const ProbeRect origin{0, 0, 1920, 1080};
    const ProbeRect left{-1280, 0, 1280, 1024};
    struct Case {
        std::optional<ProbeRect> initial, current;
        // Time since the window was mapped, nullopt while it is not. Passing it in lets the 150 ms
        // limit be tested to the nanosecond without sleeping.
        std::optional<std::chrono::nanoseconds> since_map;
        std::optional<ProbeRect> answer;
    };
    // The whole rectangle is compared, not just its origin: in the last case one more pixel of
    // height at the same position counts as another monitor and is answered at 0 ns.
    const Case cases[] = {
        {origin, std::nullopt, std::nullopt, std::nullopt},  // not mapped, no monitor
        {origin, origin, std::nullopt, std::nullopt},        // no map time yet
        {origin, std::nullopt, 10ms, std::nullopt},          // mapped, monitor unknown
        {origin, origin, 0ns, std::nullopt},                 // same monitor, just mapped
        {origin, origin, 150ms, std::nullopt},               // exactly 150 ms is not more
        {origin, origin, 150ms + 1ns, origin},               // a little over 150 ms
        {origin, left, 1ms, left},                           // another monitor: at once
        {std::nullopt, origin, 0ns, origin},                 // no monitor at (0, 0)
        {origin, ProbeRect{0, 0, 1920, 1081}, 0ns, ProbeRect{0, 0, 1920, 1081}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe_answer(c.initial, c.current, c.since_map), c.answer);
    }
    // The line is x, y, width and height separated by spaces, with a minus sign for a monitor left
    // of the origin and a closing newline.
    EXPECT_EQ(probe_line(left), "-1280 0 1280 1024\n");
    EXPECT_EQ(probe_line(origin), "0 0 1920 1080\n");
}

TEST(Entry, GeneratedContextHoldsTheIdentityAndTheTwoWindows) {
    auto c = assemble_app_context(EmbeddedAssets{});
    EXPECT_EQ(c.product_name, "lumova");
    EXPECT_EQ(c.identifier, "io.lumova.desktop");
    EXPECT_EQ(c.package.version, "0.4.4");
    EXPECT_EQ(c.package.package_name, "lumova-desktop");
    EXPECT_EQ(c.package.description, "Lumova — assistant IA de bureau, local d’abord");
    // Fatal on purpose, because the references below index both windows.
    ASSERT_EQ(c.windows.size(), 2u);
    const auto& main = c.windows[0];
    const auto& popup = c.windows[1];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.width, 880);
    EXPECT_EQ(main.height, 680);
    EXPECT_EQ(main.min_size, (std::pair{420, 520}));
    EXPECT_TRUE(main.center && main.resizable && main.decorations && !main.transparent &&
                !main.always_on_top && !main.skip_taskbar && !main.visible && main.file_drops);
    EXPECT_EQ(popup.label, "popup");
    EXPECT_EQ(popup.width, 600);
    EXPECT_EQ(popup.height, 360);
    EXPECT_FALSE(popup.min_size);
    EXPECT_TRUE(!popup.center && !popup.resizable && !popup.decorations && popup.transparent &&
                !popup.shadow && popup.always_on_top && popup.skip_taskbar && popup.light_theme &&
                !popup.visible && popup.file_drops);
    EXPECT_EQ(main.title, "lumova");
    EXPECT_EQ(popup.title, "lumova");
    // Four bytes per pixel, so 4096 bytes hold 1024 pixels.
    EXPECT_EQ(c.default_icon_rgba.size(), 4096u);
    EXPECT_EQ(c.updater.windows_install_mode, "passive");
    // The install mode exists both as a typed field and in the plugins' JSON; the two must stay
    // equal.
    EXPECT_EQ(c.plugins["updater"]["windows"]["installMode"], "passive");
    EXPECT_NE(c.content_security_policy.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(c.content_security_policy.find("img-src 'self' data:"), std::string::npos);
    // Inline styles for the kit's scroll lock, never inline scripts.
    EXPECT_NE(c.content_security_policy.find("script-src 'self';"), std::string::npos);
    EXPECT_NE(c.content_security_policy.find("style-src 'self' 'unsafe-inline'"),
              std::string::npos);
}

TEST(Entry, PagesMayCallExactlyTheGrantedBuiltInOperations) {
    auto c = assemble_app_context(EmbeddedAssets{});
    // The exact total catches a grant added or removed that the samples below do not name.
    // Changing the granted set means updating this number.
    EXPECT_EQ(c.permissions.operations.size(), 108u);
    using lumova::shell::is_operation_allowed;
    for (const char* label : {"main", "popup"}) {
        for (const char* op : {"plugin:clipboard-manager|read_text",
                               "plugin:clipboard-manager|write_text", "plugin:event|listen",
                               "plugin:event|unlisten", "plugin:app|version", "plugin:store|get",
                               "plugin:window|internal_toggle_maximize", "plugin:menu|set_icon"}) {
            EXPECT_TRUE(is_operation_allowed(c.permissions, label, true, op)) << label << op;
            // The same label and operation are refused once the third argument is false, so a
            // grant alone is not enough.
            EXPECT_FALSE(is_operation_allowed(c.permissions, label, false, op)) << label << op;
        }
        // Besides operations that are not granted, the list holds near misses of a granted one:
        // "event|listen" lacks the plugin prefix and "plugin:event|listen " ends with a space.
        // Names must match exactly.
        for (const char* op :
             {"plugin:clipboard-manager|write_html", "plugin:clipboard-manager|clear",
              "plugin:clipboard-manager|read_image", "plugin:global-shortcut|register",
              "plugin:window|set_size", "plugin:window|show", "plugin:window|close",
              "plugin:webview|create_webview", "plugin:app|exit", "plugin:app|app_hide",
              "plugin:updater|check", "plugin:dialog|open", "plugin:autostart|enable",
              "event|listen", "plugin:event|listen ", "demo_ping"}) {
            EXPECT_FALSE(is_operation_allowed(c.permissions, label, true, op)) << label << op;
        }
    }
    EXPECT_FALSE(
        is_operation_allowed(c.permissions, "lecture-site-0", true, "plugin:event|listen"));
    // Labels are case-sensitive: "main" is granted this operation, "Main" is not.
    EXPECT_FALSE(is_operation_allowed(c.permissions, "Main", true, "plugin:event|listen"));
    EXPECT_TRUE(lumova::shell::is_caller_trusted(c.permissions, "popup", true));
    EXPECT_FALSE(lumova::shell::is_caller_trusted(c.permissions, "popup", false));
    EXPECT_FALSE(lumova::shell::is_caller_trusted(c.permissions, "troisième", true));
}

TEST(Entry, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    // Written on the builder's thread and read here after the call returns, which is sound because
    // the call waits for the result. If the lambda never ran, the zero would fail the size check
    // below.
    std::size_t stack = 0;
    auto built = build_context_on_thread([&] {
        pthread_attr_t attr;
        // A GNU extension that reads the attributes of the running thread, so this measures the
        // stack actually obtained rather than the one requested. The filled attribute object must
        // be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return assemble_app_context(EmbeddedAssets{});
    });
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->identifier, "io.lumova.desktop");
    // At least, not equal: the system may give a thread more than was asked for.
    EXPECT_GE(stack, context_stack_size);

    // An exception leaving a thread's start function would end the process, so it has to come back
    // as an error value. The explicit return type is needed because a body that only throws would
    // be deduced as void.
    auto failed = build_context_on_thread(
        []() -> lumova::shell::AppContext { throw std::runtime_error("mémoire épuisée"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "le contexte généré a échoué pendant sa création : mémoire épuisée");
}

TEST(Entry, EmbeddedPagesServeTheEntryDocument) {
    auto assets = embedded_assets();
    ASSERT_TRUE(assets.files);
    auto index = assets.files->lookup("/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<title>lumova</title>"), std::string::npos);
    // Matches only a tag without attributes, so a script loaded through src does not trip it.
    EXPECT_EQ(index->find("<script>"), std::string::npos);  // no inline script under the policy
    EXPECT_FALSE(assets.files->lookup("/nulle-part.html"));
    // The parent step must not be resolved to "/index.html", which does exist, as the lookup above
    // shows.
    EXPECT_FALSE(assets.files->lookup("/../index.html"));
}
