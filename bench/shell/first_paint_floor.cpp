// The floor of the first-paint benchmark: a bare WebKitGTK window whose page loads the same bytes
// as one of the program's windows from the same GResource (the entry module and style, and the
// window's own chunks, as module preloads: fetched and compiled, not run), then paints a card of
// the bar's size or a page of text. Modes:
//   bar    the bar's window (632 × 592, the card as its input region), shown at once.
//   main   the main window (880 × 680), loaded hidden; two idle seconds after the load it prints
//          "open <monotonic ns>" and shows the window.
// Both print "bytes <n>": what the page fetched.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "lib/generated_context.hpp"
#include "shell/assets.hpp"

extern "C" GResource* lumova_pages_get_resource(void);

namespace {

constexpr const char* resource_dir = "/io/lumova/desktop/pages/assets";

std::string mode;
std::shared_ptr<const lumova::shell::AssetSource> files;
GtkWidget* window = nullptr;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The files of the window's bundle, as the real page fetches them before it runs: the entry and
// the window's chunks, with every module they import statically, and their styles.
std::vector<std::string> bundle() {
    std::vector<std::string> all;
    char** children = g_resource_enumerate_children(lumova_pages_get_resource(), resource_dir,
                                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!children) return all;
    for (char** c = children; *c; ++c) all.emplace_back(*c);
    g_strfreev(children);
    const std::vector<std::string> prefixes =
        mode == "bar" ? std::vector<std::string>{"index-", "popup-window-"}
                      : std::vector<std::string>{"index-", "main-window-", "SettingsPage-"};
    std::vector<std::string> modules;
    auto add = [&](const std::string& name) {
        if (std::find(modules.begin(), modules.end(), name) == modules.end())
            modules.push_back(name);
    };
    for (const auto& name : all)
        for (const auto& p : prefixes)
            if (name.starts_with(p) && name.ends_with(".js")) add(name);
    // Static imports read `from"./x.js"` or `import"./x.js"` in the built modules.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const auto body = files->lookup("/assets/" + modules[i]);
        if (!body) continue;
        const std::string_view text(*body);
        for (const std::string_view marker : {"from\"./", "import\"./"}) {
            for (auto at = text.find(marker); at != std::string_view::npos;
                 at = text.find(marker, at + 1)) {
                const auto start = at + marker.size();
                const auto end = text.find('"', start);
                if (end == std::string_view::npos) break;
                const std::string name(text.substr(start, end - start));
                if (name.ends_with(".js") && std::find(all.begin(), all.end(), name) != all.end())
                    add(name);
            }
        }
    }
    std::vector<std::string> names;
    for (const auto& m : modules) {
        names.push_back("/assets/" + m);
        // A chunk's style shares its name up to the hash (eight characters, "-" among them).
        const std::string stem = m.substr(0, m.size() - std::string_view("XXXXXXXX.js").size());
        for (const auto& name : all)
            if (name.starts_with(stem) && name.ends_with(".css") &&
                name.size() == stem.size() + std::string_view("XXXXXXXX.css").size())
                names.push_back("/assets/" + name);
    }
    return names;
}

std::string document() {
    std::string links, waits;
    std::size_t bytes = 0;
    for (const auto& path : bundle()) {
        if (auto body = files->lookup(path)) bytes += body->size();
        // Modules are fetched and compiled, not run; styles applied.
        const std::string rel = path.ends_with(".css") ? "stylesheet" : "modulepreload";
        links += "<link rel=\"" + rel + "\" href=\"" + path + "\">";
    }
    std::printf("bytes %zu\n", bytes);
    std::fflush(stdout);
    const std::string body =
        mode == "bar"
            ? "<body style=\"margin:0;background:#000\"><div id=\"c\" hidden style=\"position:"
              "absolute;left:16px;top:410px;width:600px;height:166px;background:#fff;border-"
              "radius:16px\"><p style=\"margin:24px\">Que voulez-vous faire ?</p></div>"
            : "<body style=\"margin:0;background:#fff\"><div id=\"c\" hidden style=\"padding:"
              "32px\"><h1>Réglages</h1><p>Général · Raccourcis · Dictée · IA · Compte</p><p>"
              "Lancer à l'ouverture de session</p><p>Langue de l'interface</p></div>";
    // The card shows once every link has loaded (the document's load event).
    return "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\">" + links + "</head>" +
           body +
           "<script>addEventListener('load', () => { document.getElementById('c').hidden = "
           "false; });</script></body></html>";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string bytes, type;
    if (path == "/" || path.empty()) {
        bytes = document();
        type = "text/html";
    } else if (auto asset = lumova::shell::resolve_asset(*files, path)) {
        bytes = std::move(asset->bytes);
        type = asset->content_type;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(bytes.data(), bytes.size()), static_cast<gssize>(bytes.size()), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()),
                                     type.c_str());
    g_object_unref(stream);
}

void loaded(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED || mode != "main") return;
    g_timeout_add(
        2000,
        [](gpointer) -> gboolean {
            std::printf("open %lld\n", monotonic_ns());
            std::fflush(stdout);
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    mode = argc > 1 ? argv[1] : "bar";
    const bool software = mode == "main" || (argc > 2 && std::string_view(argv[2]) == "software");
    if (!gtk_init_check(&argc, &argv)) return 1;
    files = lumova::lib::embedded_assets().files;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    GtkWidget* view = webkit_web_view_new_with_context(context);
    if (software) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The page's own background: the card's area lights up only once the page paints it, not
    // when the window maps with the view's default white.
    if (mode == "bar") {
        GdkRGBA black{0, 0, 0, 1};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                             cairo_set_source_rgb(cr, 0, 0, 0);
                             cairo_paint(cr);
                             return FALSE;
                         }),
                         nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(loaded), nullptr);
    if (mode == "bar") {
        gtk_window_set_default_size(GTK_WINDOW(window), 632, 592);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_widget_show_all(window);
        // The card as the input region, where the benchmark reads its pixels.
        cairo_rectangle_int_t card{16, 410, 600, 166};
        cairo_region_t* region = cairo_region_create_rectangle(&card);
        gdk_window_input_shape_combine_region(gtk_widget_get_window(window), region, 0, 0);
        cairo_region_destroy(region);
    } else {
        gtk_window_set_default_size(GTK_WINDOW(window), 880, 680);
        gtk_widget_show(view);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
    gtk_main();
    return 0;
}
