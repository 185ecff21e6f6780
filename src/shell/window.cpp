// Labelled windows: the app windows (bridge, app origin only), the hidden reading windows (no
// bridge, throwaway web context, outside pages allowed) and the Window facade over them.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "log/log.hpp"
#include "shell/app_impl.hpp"
#include "shell/guarded.hpp"
#include "shell/gui_thread.hpp"
#include "util/page_names.hpp"
#include "util/process.hpp"
#include "util/runtime.hpp"

// From GDK's X11 backend; its header's X11 macros would clash with the rest of this file.
extern "C" guint32 gdk_x11_get_server_time(GdkWindow* window);

namespace lumova::shell {

bool is_app_origin(const char* uri) {
    if (!uri) {
        return false;
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) {
        return false;
    }
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    bool ok = scheme && host && app_scheme == scheme && app_host == host &&
              g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
    g_uri_unref(parsed);
    return ok;
}

namespace {

bool is_external_link(const char* uri) {
    return uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") ||
                   g_str_has_prefix(uri, "mailto:"));
}

gboolean on_app_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (std::exchange(vs->allow_next_navigation, false) || is_app_origin(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
    }
    // Another origin, or a new window: never inside the app. A link the user followed goes to
    // the desktop's opener instead. Only a real gesture counts: WebKit reports a script's
    // `a.click()` as a link click too.
    if (is_external_link(uri)) {
        if (webkit_navigation_action_is_user_gesture(action)) {
            open_with_desktop(uri);
        } else {
            log::log_line(
                fmt::format("Lien extérieur refusé dans la fenêtre « {} » : il ne vient "
                            "pas d'un geste de l'utilisateur.",
                            vs->label));
        }
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// What a reading window may load: web pages, and the empty documents frames start with.
bool reading_may_load(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://") || uri == "about:blank" ||
           uri == "about:srcdoc";
}

// A toplevel that never reaches the screen but is mapped, so its page is not throttled.
GtkWidget* make_unseen_window() { return gtk_offscreen_window_new(); }

gboolean on_reading_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is saved from a reading: what the view cannot show would become a download.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!reading_may_load(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    bool proceed = true;
    if (vs->on_navigation) {
        guarded("la navigation d'une fenêtre de lecture",
                [&] { proceed = vs->on_navigation(uri ? uri : ""); });
    }
    if (proceed) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    auto app = vs->app.lock();
    if (!app) {
        return;
    }
    if (vs->kind == WindowKind::Reading) {
        if (vs->on_page_load && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
            guarded("le chargement d'une fenêtre de lecture",
                    [&] { vs->on_page_load(event == WEBKIT_LOAD_FINISHED); });
        }
        return;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: nothing queued for the old one may reach it.
        app->reset_document(*vs);
        vs->committed_app_origin = is_app_origin(webkit_web_view_get_uri(view));
        vs->allow_next_navigation = false;  // the test hook's exception lasts one load at most
    } else if (event == WEBKIT_LOAD_FINISHED) {
        WindowEvent ev{WindowEvent::Kind::PageLoaded, vs->label};
        app->deliver_window_event(ev);
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    auto app = vs->app.lock();
    if (!app) {
        return FALSE;
    }
    WindowEvent ev{WindowEvent::Kind::CloseRequested, vs->label};
    app->deliver_window_event(ev);
    return ev.close_prevented ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    auto app = vs->app.lock();
    if (!app) {
        return FALSE;
    }
    bool focused = event->in != 0;
    WindowEvent ev{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused, vs->label};
    app->deliver_window_event(ev);
    if (vs->kind == WindowKind::App) {
        app->emit_on_gui(std::string_view(vs->label), util::names::shell_focus, Json(focused));
    }
    return FALSE;
}

// A reading window answers every request of its page without showing anything.
gboolean on_reading_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_reading_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    auto kind = webkit_script_dialog_get_dialog_type(dialog);
    if (kind == WEBKIT_SCRIPT_DIALOG_CONFIRM || kind == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
}

void on_reading_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

// Compiled content rules live in a directory of this process's own, emptied as soon as the
// filter is in a view's content manager.
WebKitUserContentFilterStore* filter_store() {
    static WebKitUserContentFilterStore* store = [] {
        g_autofree char* dir = g_dir_make_tmp("lumova-lecture-XXXXXX", nullptr);
        return dir ? webkit_user_content_filter_store_new(dir) : nullptr;
    }();
    return store;
}

struct FilterWait {
    std::weak_ptr<AppImpl> app;
    std::string label;
    std::string id;
};

void on_filter_compiled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<FilterWait> wait(static_cast<FilterWait*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    // The store takes no removal without someone to hear how it ended.
    webkit_user_content_filter_store_remove(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), wait->id.c_str(), nullptr,
        +[](GObject* store, GAsyncResult* removed, gpointer) {
            GError* failure = nullptr;
            if (!webkit_user_content_filter_store_remove_finish(
                    WEBKIT_USER_CONTENT_FILTER_STORE(store), removed, &failure))
                g_error_free(failure);
        },
        nullptr);
    auto app = wait->app.lock();
    ViewState* found = nullptr;
    if (app) {
        auto it = app->views.find(wait->label);
        if (it != app->views.end() && it->second->kind == WindowKind::Reading)
            found = it->second.get();
    }
    if (!found) {  // the window went first
        if (filter) webkit_user_content_filter_unref(filter);
        if (error) g_error_free(error);
        return;
    }
    ViewState& vs = *found;
    if (!filter) {
        // Without its rules the page is never loaded: the reading ends with nothing.
        log::log_line(fmt::format("Règles de la fenêtre « {} » refusées : {}", vs.label,
                                  error ? error->message : "?"));
        if (error) g_error_free(error);
        return;
    }
    webkit_user_content_manager_add_filter(vs.content.get(), filter);
    webkit_user_content_filter_unref(filter);
    webkit_web_view_load_uri(vs.view, vs.pending_url.c_str());
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    auto app = vs->app.lock();
    if (vs->kind == WindowKind::Reading && vs->view) {
        // The page's process goes with its window: no script of it runs on unseen.
        webkit_web_view_terminate_web_process(vs->view);
    }
    if (vs->own_context) g_signal_handlers_disconnect_by_data(vs->own_context.get(), vs);
    g_signal_handlers_disconnect_by_data(vs->window, vs);
    g_signal_handlers_disconnect_by_data(vs->view, vs);
    if (vs->content) {
        g_signal_handlers_disconnect_by_data(vs->content.get(), vs);
    }
    if (!app) {
        return;
    }
    std::string label = vs->label;
    auto it = app->views.find(label);
    if (it == app->views.end() || it->second.get() != vs) {
        return;
    }
    std::unique_ptr<ViewState> gone = std::move(it->second);
    app->views.erase(it);
    WindowEvent ev{WindowEvent::Kind::Destroyed, label};
    app->deliver_window_event(ev);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    log::log_line(fmt::format("Le processus web de la fenêtre « {} » s'est arrêté ({}).", vs->label,
                              static_cast<int>(reason)));
    // A crashed page leaves its window blank for the rest of the session (the bar is made once
    // and shown again and again): an app window loads its page again. Reading windows belong to
    // their reader, which gives up on its own.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || vs->kind != WindowKind::App) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    auto& recent = vs->crash_reloads;
    while (!recent.empty() && now - recent.front() > crash_reload_span) {
        recent.pop_front();
    }
    if (recent.size() >= crash_reload_limit) {
        log::log_line(fmt::format(
            "La page de la fenêtre « {} » n'est pas rechargée : son processus s'est arrêté {} fois "
            "en une minute.",
            vs->label, recent.size() + 1));
        return;
    }
    recent.push_back(now);
    webkit_web_view_reload(view);
}

// A deferred page waits no longer once its own window is about to be seen.
void on_deferred_show(GtkWidget*, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    if (auto app = vs->app.lock()) app->load_deferred_page(*vs);
}

// Whether the window's picture holds anything of its page: a see-through view is clear wherever
// its page drew nothing, and every card of the bar crosses the window's middle column.
bool page_on_window(GdkWindow* window) {
    const int height = gdk_window_get_height(window);
    GdkPixbuf* column =
        gdk_pixbuf_get_from_window(window, gdk_window_get_width(window) / 2, 0, 1, height);
    if (!column) return false;
    bool drawn = !gdk_pixbuf_get_has_alpha(column);  // an opaque picture tells nothing apart
    const guchar* pixels = gdk_pixbuf_read_pixels(column);
    const int stride = gdk_pixbuf_get_rowstride(column);
    for (int row = 0; !drawn && row < gdk_pixbuf_get_height(column); ++row)
        drawn = pixels[static_cast<std::ptrdiff_t>(row) * stride + 3] != 0;
    g_object_unref(column);
    return drawn;
}

// Painted in software, WebKit lays each new picture of the page over the one it kept, so a
// see-through view keeps what its page no longer draws (a card that shrank left the old one around
// it on a compositing screen). Its first picture is drawn so, which is quick: composited painting
// would first wait for the web process's GL set-up. Once a frame on a compositing screen holds
// the page's picture, the view turns to composited painting, which starts every frame clear and
// takes over without a blank frame. The frames before that one (the mapping's own, the window
// manager's placing) hold nothing of the page yet: turning on one of them left the first card to
// wait for the GL set-up after all. Looked at after the frame, at the loop's next quiet moment.
void composite_when_seen(ViewState& vs) {
    if (!vs.software_see_through || vs.see_through_look_posted ||
        !gtk_widget_get_mapped(vs.window) ||
        !gdk_screen_is_composited(gtk_widget_get_screen(vs.window)))
        return;
    vs.see_through_look_posted = true;
    using Weak = std::weak_ptr<AppImpl>;
    struct Look {
        Weak app;
        std::string label;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            auto* look = static_cast<Look*>(data);
            auto app = look->app.lock();
            ViewState* vs = app ? app->find(look->label) : nullptr;
            if (!vs) return G_SOURCE_REMOVE;
            vs->see_through_look_posted = false;
            GdkWindow* window = gtk_widget_get_window(vs->window);
            if (!vs->software_see_through || !window || !gtk_widget_get_mapped(vs->window) ||
                !page_on_window(window))
                return G_SOURCE_REMOVE;
            vs->software_see_through = false;
            webkit_settings_set_hardware_acceleration_policy(
                webkit_web_view_get_settings(vs->view), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
            return G_SOURCE_REMOVE;
        },
        new Look{vs.app, vs.label}, +[](gpointer data) { delete static_cast<Look*>(data); });
}

// The first frame an app window draws once mapped: the start's first window is on screen, so the
// pages held back for it load now, at the loop's next quiet moment.
gboolean on_app_view_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    composite_when_seen(*vs);
    if (vs->drew_shown || !vs->deferred_uri.empty() || !gtk_widget_get_mapped(vs->window)) {
        return FALSE;
    }
    vs->drew_shown = true;
    auto app = vs->app.lock();
    if (!app || app->deferred_load_posted) return FALSE;
    app->deferred_load_posted = true;
    using Weak = std::weak_ptr<AppImpl>;
    g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer weak) -> gboolean {
            if (auto impl = static_cast<Weak*>(weak)->lock()) impl->load_deferred_pages();
            return G_SOURCE_REMOVE;
        },
        new Weak(app), +[](gpointer weak) { delete static_cast<Weak*>(weak); });
    return FALSE;
}

void apply_config(GtkWindow* window, const WindowConfig& c) {
    gtk_window_set_title(window, c.title.c_str());
    gtk_window_set_default_size(window, c.width, c.height);
    if (c.min_size) {
        GdkGeometry hints{};
        hints.min_width = c.min_size->first;
        hints.min_height = c.min_size->second;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (c.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_resizable(window, c.resizable);
    gtk_window_set_decorated(window, c.decorations);
    gtk_window_set_deletable(window, c.closable);
    gtk_window_set_keep_above(window, c.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, c.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, c.skip_taskbar);
    gtk_window_set_accept_focus(window, c.focusable);
    gtk_window_set_focus_on_map(window, c.focus);
    if (!c.maximizable && !c.minimizable) {
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    if (c.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(window), visual);
        }
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
}

}  // namespace

void AppImpl::deliver_window_event(WindowEvent& event) {
    if (!config.window_event_hook) {
        return;
    }
    App app = handle();
    guarded("le traitement d'un événement de fenêtre",
            [&] { config.window_event_hook(app, event); });
}

void AppImpl::load_deferred_page(ViewState& vs) {
    if (vs.deferred_uri.empty()) return;
    const std::string uri = std::exchange(vs.deferred_uri, {});
    webkit_web_view_load_uri(vs.view, uri.c_str());
}

void AppImpl::load_deferred_pages() {
    for (auto& [label, vs] : views) {
        load_deferred_page(*vs);
    }
}

std::expected<void, std::string> AppImpl::create_app_window(const WindowConfig& c) {
    if (views.contains(c.label)) {
        return std::unexpected(fmt::format("La fenêtre « {} » existe déjà.", c.label));
    }
    auto vs = std::make_unique<ViewState>();
    vs->app = weak_from_this();
    vs->label = c.label;
    vs->kind = WindowKind::App;
    attach_bridge(*vs);
    vs->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", vs->content.get(), nullptr));
    vs->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (gtk_app) {
        gtk_window_set_application(GTK_WINDOW(vs->window), gtk_app);
    }
    apply_config(GTK_WINDOW(vs->window), c);
    if (c.software_paint) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(vs->view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        vs->software_see_through = c.transparent;
    }
    if (c.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(vs->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(vs->window), GTK_WIDGET(vs->view));
    gtk_widget_show(GTK_WIDGET(vs->view));

    ViewState* raw = vs.get();
    g_signal_connect(vs->view, "decide-policy", G_CALLBACK(on_app_policy), raw);
    g_signal_connect(vs->view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(vs->view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(vs->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     raw);
    g_signal_connect(vs->window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(vs->window, "focus-in-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(vs->window, "focus-out-event", G_CALLBACK(on_focus), raw);
    g_signal_connect(vs->window, "destroy", G_CALLBACK(on_destroy), raw);
    if (c.file_drops) {
        drop::connect(*raw);
    }
    views.emplace(c.label, std::move(vs));

    std::string uri(app_origin_prefix);
    if (c.page != "index.html") {
        uri += c.page;
    }
    g_signal_connect_after(raw->view, "draw", G_CALLBACK(on_app_view_draw), raw);
    if (c.page_after_first_paint) {
        raw->deferred_uri = std::move(uri);
        g_signal_connect(raw->window, "show", G_CALLBACK(on_deferred_show), raw);
    } else {
        webkit_web_view_load_uri(raw->view, uri.c_str());
    }
    if (c.visible) {
        gtk_widget_show(raw->window);
    }
    return {};
}

std::expected<void, std::string> AppImpl::create_reading_window(const std::string& label,
                                                                ReadingWindowOptions options) {
    if (views.contains(label)) {
        return std::unexpected(fmt::format("La fenêtre « {} » existe déjà.", label));
    }
    GUri* parsed = g_uri_parse(options.url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) {
        return std::unexpected(fmt::format("Adresse invalide : {}", options.url));
    }
    g_uri_unref(parsed);
    auto vs = std::make_unique<ViewState>();
    vs->app = weak_from_this();
    vs->label = label;
    vs->kind = WindowKind::Reading;
    vs->on_navigation = std::move(options.on_navigation);
    vs->on_page_load = std::move(options.on_page_load);
    vs->pending_url = options.url;
    vs->content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // A context of its own that keeps nothing: no cookies or storage shared with the app or with
    // other readings, and none of the app's scheme or bridge.
    vs->own_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    // No sound, capture, real-time media or inspector for an outside page.
    GRef<WebKitSettings> view_settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    g_object_set(view_settings.get(), "enable-webrtc", FALSE, "enable-media-stream", FALSE,
                 "enable-webaudio", FALSE, "enable-developer-extras", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, nullptr);
    vs->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            vs->own_context.get(), "settings", view_settings.get(),
                                            "user-content-manager", vs->content.get(), nullptr));
    webkit_web_view_set_is_muted(vs->view, TRUE);
    // An offscreen window has no GL surface: painted in software, its frames keep coming.
    webkit_settings_set_hardware_acceleration_policy(view_settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    vs->window = make_unseen_window();
    gtk_window_set_title(GTK_WINDOW(vs->window), label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(vs->window), 1280, 800);
    gtk_widget_set_size_request(vs->window, 1280, 800);
    gtk_container_add(GTK_CONTAINER(vs->window), GTK_WIDGET(vs->view));
    gtk_widget_show(GTK_WIDGET(vs->view));
    ViewState* raw = vs.get();
    g_signal_connect(vs->view, "permission-request", G_CALLBACK(on_reading_permission), raw);
    g_signal_connect(vs->view, "script-dialog", G_CALLBACK(on_reading_dialog), raw);
    g_signal_connect(vs->own_context.get(), "download-started", G_CALLBACK(on_reading_download),
                     raw);
    g_signal_connect(vs->view, "decide-policy", G_CALLBACK(on_reading_policy), raw);
    g_signal_connect(vs->view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(vs->view, "create", G_CALLBACK(on_create), raw);
    g_signal_connect(vs->window, "destroy", G_CALLBACK(on_destroy), raw);
    views.emplace(label, std::move(vs));
    // Shown offscreen: the page runs as a visible one (timers, animation frames) while nothing
    // reaches the screen, the taskbar or the focus.
    gtk_widget_show(raw->window);
    if (options.content_rules.empty()) {
        webkit_web_view_load_uri(raw->view, options.url.c_str());
        return {};
    }
    WebKitUserContentFilterStore* store = filter_store();
    if (!store) {
        return std::unexpected(std::string("règles de lecture impossibles à préparer"));
    }
    auto* wait = new FilterWait{weak_from_this(), label, "regles-" + label};
    GBytes* rules = g_bytes_new(options.content_rules.data(), options.content_rules.size());
    webkit_user_content_filter_store_save(store, wait->id.c_str(), rules, nullptr,
                                          on_filter_compiled, wait);
    g_bytes_unref(rules);
    return {};
}

void open_with_desktop(const std::string& uri) {
    if (!is_external_link(uri.c_str())) {
        return;
    }
    util::Command command;
    command.argv = {"xdg-open", uri};
    // Waited for on the blocking pool so the child is reaped; argv only, never a shell.
    util::spawn_blocking_detached([command = std::move(command)] {
        auto child = util::spawn_process(command);
        if (!child) {
            log::log_line("Ouverture d'un lien impossible : " + child.error());
            return;
        }
        child->wait();
    });
}

// The Window facade: each call reaches its window on the GUI thread, and does nothing (or answers
// nothing) once the window or the app is gone.
namespace {

template <class R, class F>
std::optional<R> ask_window(const std::weak_ptr<AppImpl>& weak, const std::string& label, F f) {
    auto answer = run_on_gui(
        [weak, label, f]() -> std::optional<R> {
            auto app = weak.lock();
            ViewState* vs = app ? app->find(label) : nullptr;
            if (!vs) {
                return std::nullopt;
            }
            return f(*vs);
        },
        gui_wait_limit);
    return answer ? *answer : std::nullopt;
}

}  // namespace

void Window::show() const {
    on_window(app_, label_, [](ViewState& vs) { gtk_widget_show(vs.window); });
}

void Window::hide() const {
    on_window(app_, label_, [](ViewState& vs) { gtk_widget_hide(vs.window); });
}

void Window::focus(std::optional<std::uint32_t> timestamp) const {
    on_window(app_, label_, [timestamp](ViewState& vs) {
        gtk_window_present_with_time(gtk_window_of(vs), timestamp ? *timestamp : GDK_CURRENT_TIME);
    });
}

void Window::unminimize() const {
    on_window(app_, label_, [](ViewState& vs) { gtk_window_deiconify(gtk_window_of(vs)); });
}

void Window::set_focusable(bool focusable) const {
    on_window(app_, label_, [focusable](ViewState& vs) {
        gtk_window_set_accept_focus(gtk_window_of(vs), focusable);
    });
}

void Window::set_always_on_top(bool on_top) const {
    on_window(app_, label_,
              [on_top](ViewState& vs) { gtk_window_set_keep_above(gtk_window_of(vs), on_top); });
}

void Window::set_position(Point p) const {
    on_window(app_, label_, [p](ViewState& vs) {
        gtk_window_move(gtk_window_of(vs), p.x, p.y);
        // A hidden window that was shown before keeps its old place when mapped again unless
        // its own window is moved too.
        GdkWindow* w = gtk_widget_get_window(vs.window);
        if (w && !gtk_widget_get_mapped(vs.window)) {
            gdk_window_move(w, p.x, p.y);
        }
    });
}

void Window::set_size(Size s) const {
    on_window(app_, label_, [s](ViewState& vs) {
        GtkWindow* window = gtk_window_of(vs);
        int width = std::max(1, s.width);
        int height = std::max(1, s.height);
        // A window the user may not resize keeps its default size: that is the one to change.
        if (!gtk_window_get_resizable(window)) {
            gtk_window_set_default_size(window, width, height);
            // Below GTK's natural size of an empty window too (200 × 200).
            gtk_widget_set_size_request(vs.window, width, height);
        }
        gtk_window_resize(window, width, height);
    });
}

void Window::set_input_region(MonitorRect rect) const {
    on_window(app_, label_, [rect](ViewState& vs) {
        cairo_rectangle_int_t r{rect.x, rect.y, std::max(0, rect.width), std::max(0, rect.height)};
        cairo_region_t* region = cairo_region_create_rectangle(&r);
        // The widget keeps the shape for a window not realized yet; a realized one takes it on
        // its GDK window at once.
        if (GdkWindow* w = gtk_widget_get_window(vs.window)) {
            gdk_window_input_shape_combine_region(w, region, 0, 0);
        } else {
            gtk_widget_input_shape_combine_region(vs.window, region);
        }
        cairo_region_destroy(region);
    });
}

void Window::set_opaque(bool opaque) const {
    on_window(app_, label_, [opaque](ViewState& vs) {
        const GdkRGBA color{1, 1, 1, opaque ? 1.0 : 0.0};
        webkit_web_view_set_background_color(vs.view, &color);
    });
}

namespace {
// Without a compositor only a shape hides a mapped window. One pixel stays: a window wholly
// hidden would stop its page painting.
void set_unseen(ViewState& vs, bool unseen) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(vs.window));
    gtk_widget_set_opacity(vs.window, unseen && composited ? 0.0 : 1.0);
    GdkWindow* w = gtk_widget_get_window(vs.window);
    if (!w) return;
    if (!unseen || composited) {
        gdk_window_shape_combine_region(w, nullptr, 0, 0);
        return;
    }
    cairo_rectangle_int_t dot{0, 0, 1, 1};
    cairo_region_t* region = cairo_region_create_rectangle(&dot);
    gdk_window_shape_combine_region(w, region, 0, 0);
    cairo_region_destroy(region);
}
}  // namespace

void Window::show_unseen() const {
    on_window(app_, label_, [](ViewState& vs) {
        if (gtk_widget_get_visible(vs.window)) return;
        gtk_widget_realize(vs.window);
        set_unseen(vs, true);
        gtk_widget_show(vs.window);
    });
}

void Window::make_seen() const {
    on_window(app_, label_, [](ViewState& vs) { set_unseen(vs, false); });
}

namespace {
void present_raised_now(ViewState& vs, std::optional<std::uint32_t> activation) {
    GtkWindow* w = gtk_window_of(vs);
    gtk_window_set_keep_above(w, TRUE);
    GdkDisplay* display = gtk_widget_get_display(vs.window);
    if (std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display") {
        GdkWindow* gw = gtk_widget_get_window(vs.window);
        gtk_window_present_with_time(w, gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME);
        return;
    }
    gtk_window_present_with_time(w, activation ? *activation : GDK_CURRENT_TIME);
}
}  // namespace

void Window::present_raised(std::optional<std::uint32_t> activation) const {
    on_window(app_, label_, [activation](ViewState& vs) { present_raised_now(vs, activation); });
}

void Window::present_raised_if_shown(std::optional<std::uint32_t> activation) const {
    on_window(app_, label_, [activation](ViewState& vs) {
        if (!gtk_widget_get_visible(vs.window)) return;
        present_raised_now(vs, activation);
        gtk_window_present_with_time(gtk_window_of(vs), GDK_CURRENT_TIME);
        if (vs.view) gtk_widget_grab_focus(GTK_WIDGET(vs.view));
    });
}

void Window::focus_view() const {
    on_window(app_, label_, [](ViewState& vs) {
        if (vs.view) {
            gtk_widget_grab_focus(GTK_WIDGET(vs.view));
        }
    });
}

std::optional<bool> Window::has_focus() const {
    return ask_window<bool>(app_, label_, [](ViewState& vs) {
        return gtk_widget_get_visible(vs.window) &&
               gtk_window_has_toplevel_focus(gtk_window_of(vs)) != 0;
    });
}

void Window::destroy() const {
    on_window(app_, label_, [](ViewState& vs) { gtk_widget_destroy(vs.window); });
}

std::optional<bool> Window::exists() const {
    auto v = run_on_gui(
        [weak = app_, label = label_] {
            auto app = weak.lock();
            return app && app->find(label) != nullptr;
        },
        gui_wait_limit);
    return v;
}

std::optional<bool> Window::is_visible() const {
    return ask_window<bool>(app_, label_,
                            [](ViewState& vs) { return gtk_widget_get_visible(vs.window) != 0; });
}

std::optional<Size> Window::size() const {
    return ask_window<Size>(app_, label_, [](ViewState& vs) {
        Size s;
        gtk_window_get_size(gtk_window_of(vs), &s.width, &s.height);
        return s;
    });
}

std::optional<int> Window::scale_factor() const {
    return ask_window<int>(app_, label_,
                           [](ViewState& vs) { return gtk_widget_get_scale_factor(vs.window); });
}

std::optional<MonitorInfo> Window::current_monitor() const {
    return ask_window<MonitorInfo>(app_, label_, [](ViewState& vs) -> std::optional<MonitorInfo> {
        GdkDisplay* display = gtk_widget_get_display(vs.window);
        GdkMonitor* monitor = nullptr;
        if (GdkWindow* w = gtk_widget_get_window(vs.window)) {
            monitor = gdk_display_get_monitor_at_window(display, w);
        } else {
            int x = 0, y = 0;
            gtk_window_get_position(gtk_window_of(vs), &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
        if (!monitor) {
            return std::nullopt;
        }
        return monitor_info(monitor, display);
    });
}

}  // namespace lumova::shell
