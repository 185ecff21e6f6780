/*
 * Starts the GTK application, runs its main loop and carries out the calls made through App
 * handles. build_shell() comes first: it settles which process is the single instance, then makes
 * the web context and the windows. App::run() posts the set-up step, enters the loop and flushes
 * the stores after it ends. Calls that need GTK are handed to the GUI thread, either posted
 * without waiting or awaited up to gui_wait_limit. Queued work holds AppImpl weakly and does
 * without it once it is gone, while managed state is guarded by a mutex.
 */
#include "shell/app.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "log/log.hpp"
#include "shell/app_impl.hpp"
#include "shell/autostart.hpp"
#include "shell/clipboard_read.hpp"
#include "shell/guarded.hpp"
#include "shell/gui_thread.hpp"
#include "shell/json_store.hpp"
#include "shell/tray.hpp"
#include "util/paths.hpp"

namespace lumova::shell {

namespace {

// Runs in the first instance, both for its own start and for each later launch that hands over its
// arguments. The data is a raw AppImpl pointer, which is why the destructor disconnects this
// handler. The value returned becomes the exit status of the launching process.
gint on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* impl = static_cast<AppImpl*>(data);
    if (!g_application_command_line_get_is_remote(line)) {
        return 0;  // our own start
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.emplace_back(argv[i] ? argv[i] : "");
    }
    // The strings were copied into args, so the array can go. The working directory below belongs
    // to the command line object and must not be freed.
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (impl->config.on_second_instance) {
        App app = impl->handle();
        guarded("le traitement d'un second lancement",
                [&] { impl->config.on_second_instance(app, std::move(args), cwd ? cwd : ""); });
    }
    return 0;
}

// GTK's own chooser otherwise opens on its recent files, whose location field sits in a header
// that slides in on the first key typed: the keys that come before the header's first frame go
// to a field not yet on screen (a Gtk-CRITICAL each) and are lost, so a typed path arrives
// cut. Opened on a folder, the header is there from the start.
void open_on_a_folder(GtkFileChooser* chooser) {
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

// Must run on the GUI thread. It returns as soon as the dialog is shown; done gets the chosen
// paths later, or an empty list if the user cancels.
void show_file_dialog(AppImpl& app, const FileDialogOptions& options,
                      std::function<void(std::vector<std::filesystem::path>)> done) {
    GtkWindow* parent = nullptr;
    // A label that matches no window is no error: the dialog then opens without a parent.
    if (options.parent_label) {
        if (ViewState* vs = app.find(*options.parent_label)) {
            parent = gtk_window_of(*vs);
        }
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Ouvrir", "_Annuler");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    open_on_a_folder(GTK_FILE_CHOOSER(dialog));
    if (!options.patterns.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, options.filter_name.c_str());
        for (const auto& p : options.patterns) {
            gtk_file_filter_add_pattern(filter, p.c_str());
        }
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    // A GTK signal carries only a plain pointer, so the handler moves to the heap. The destroy
    // function given below deletes it when the connection goes away, which follows from the
    // dialog's end.
    auto* callback = new std::function<void(std::vector<std::filesystem::path>)>(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* cb = static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
            std::vector<std::filesystem::path> paths;
            // Any other response leaves the list empty, but the callback still runs: pick_files()
            // would otherwise wait forever after a cancel.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                for (GSList* l = files; l; l = l->next) {
                    paths.emplace_back(static_cast<char*>(l->data));
                    // The caller owns both the names and the list, so each name is freed here and
                    // the list after the loop.
                    g_free(l->data);
                }
                g_slist_free(files);
            }
            guarded("la fin d'un dialogue de fichiers", [&] { (*cb)(std::move(paths)); });
            // A native chooser is not owned by GTK as a top-level window is. This drops the
            // reference from its creation, and comes last because d is still read above.
            g_object_unref(d);
        }),
        callback,
        [](gpointer data, GClosure*) {
            delete static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
        },
        static_cast<GConnectFlags>(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

MonitorRect rect_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

// Both rectangles are in GDK's application pixels, not device pixels: with scale factor 2, a panel
// 3840 pixels wide is reported as 1920.
MonitorInfo monitor_info(GdkMonitor* m, GdkDisplay* display) {
    MonitorInfo info;
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    info.geometry = rect_of(geometry);
    info.work_area = rect_of(work);
    info.scale_factor = gdk_monitor_get_scale_factor(m);
    // Either sign is enough: the monitor's own flag or being the display's primary monitor.
    info.primary = gdk_monitor_is_primary(m) || gdk_display_get_primary_monitor(display) == m;
    const char* model = gdk_monitor_get_model(m);
    info.name = model ? model : "";
    return info;
}

// Signal handlers hold raw pointers to this object or to its view states, which keep nothing
// alive. They are found again by that same data pointer, so a handler connected with other data is
// not removed here.
AppImpl::~AppImpl() {
    // The process is ending: only make sure no callback reaches freed state.
    for (auto& [label, vs] : views) {
        g_signal_handlers_disconnect_by_data(vs->window, vs.get());
        g_signal_handlers_disconnect_by_data(vs->view, vs.get());
        if (vs->content) {
            g_signal_handlers_disconnect_by_data(vs->content.get(), vs.get());
        }
    }
    if (gtk_app) {
        g_signal_handlers_disconnect_by_data(gtk_app, this);
    }
}

// There are three outcomes: an error message, a handle with status 0, or no handle and the status
// to exit with because another instance took over the launch. The calling thread becomes the GUI
// thread, so App::run() must be called on it too.
std::expected<ShellBuild, std::string> build_shell(ShellConfig config, AppContext context) {
    set_gui_thread();
    // Taken from the config before the move further down empties it. GTK may remove options it
    // knows from argc and argv.
    auto argv = std::make_unique<Argv>(config.argv);
    // The display first, so that a missing one is reported here rather than by GTK's own exit.
    if (!gtk_init_check(&argv->argc, &argv->argv)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* name = display ? display : wayland;
        return std::unexpected(name ? fmt::format("impossible d'ouvrir l'affichage « {} »", name)
                                    : std::string("aucun affichage disponible"));
    }
    // Shared ownership is needed because App handles keep this object, while posted tasks only
    // watch it through weak pointers.
    auto impl = std::make_shared<AppImpl>();
    impl->context = std::move(context);
    impl->config = std::move(config);

    // 1. Single instance: a later launch hands its arguments over and ends here.
    auto flags = static_cast<GApplicationFlags>(
        G_APPLICATION_HANDLES_COMMAND_LINE |
        (impl->config.single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
    impl->gtk_app = gtk_application_new(impl->context.identifier.c_str(), flags);
    if (!impl->gtk_app) {
        return std::unexpected(
            fmt::format("identifiant d'application invalide : {}", impl->context.identifier));
    }
    // Connected before registration, since from then on another launch can reach this process.
    g_signal_connect(impl->gtk_app, "command-line", G_CALLBACK(on_command_line), impl.get());
    GError* error = nullptr;
    // Registering here, and not leaving it to g_application_run(), tells whether this is the first
    // instance before any window is made.
    if (!g_application_register(G_APPLICATION(impl->gtk_app), nullptr, &error)) {
        std::string message = error ? error->message : "erreur inconnue";
        g_clear_error(&error);
        return std::unexpected(
            fmt::format("enregistrement de l'application impossible : {}", message));
    }
    // In a later launch, g_application_run() sends the arguments to the first instance, where
    // on_command_line() receives them, and returns the status from there. The missing handle tells
    // the caller to end with that status.
    if (g_application_get_is_remote(G_APPLICATION(impl->gtk_app))) {
        int status = g_application_run(G_APPLICATION(impl->gtk_app), argv->argc, argv->argv);
        return ShellBuild{std::nullopt, status};
    }
    // The windows come before the other facilities: their web processes get on with their own
    // start meanwhile, and no page can call anything before the loop runs.
    App app(impl);
    // WebKit's storage, caches and HSTS database go inside the app's own folders (by default they
    // would land in folders named after the program, beside them), so removing the app's data
    // removes them too.
    {
        const std::string data = (util::data_dir() / "webkit").string();
        const std::string cache = (util::cache_dir() / "webkit").string();
        // The two folders can only be set at construction, so they can't be added later. adopt()
        // takes over the reference that creation returns, and the context holds its own on the
        // manager.
        auto manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        impl->web_context = GRef<WebKitWebContext>::adopt(
            webkit_web_context_new_with_website_data_manager(manager.get()));
    }
    // Done before the windows are made, because a page may start to load as soon as its view
    // exists.
    register_app_scheme(*impl, impl->web_context.get());

    // The buffer must hold exactly four bytes for each pixel of a square: size 32 needs 32 * 32 *
    // 4 = 4096 bytes. With any other length the icon is skipped, as GdkPixbuf can't check the
    // length and would read past a shorter buffer.
    if (impl->context.default_icon_rgba.size() ==
        static_cast<std::size_t>(impl->context.default_icon_size * impl->context.default_icon_size *
                                 4)) {
        // The pixbuf doesn't copy the pixels but points into the context, and no destroy function
        // is given. default_icon_rgba must therefore stay unchanged while GTK uses the icon.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(
            impl->context.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            impl->context.default_icon_size, impl->context.default_icon_size,
            impl->context.default_icon_size * 4, nullptr, nullptr);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    // The windows whose pages load now come first: the first view takes the web process the
    // context started ahead.
    for (const bool held : {false, true}) {
        // Each pass keeps the order of the context: with A held back and B and C not, the windows
        // are made as B, C, A. The first failure ends the build.
        for (const auto& w : impl->context.windows) {
            if (w.page_after_first_paint != held) continue;
            if (auto made = impl->create_app_window(w); !made) {
                return std::unexpected(made.error());
            }
        }
    }

    // The tray is built by the set-up step on the GUI thread; its library loads meanwhile.
    preload_tray_library();
    // 2. Autostart.
    impl->autostart = autostart_entry(impl->context.identifier, impl->context.product_name,
                                      impl->config.autostart_args);
    // run() hands these arguments to g_application_run(), so they must live as long as the
    // application. The move waits until here because the path of a later launch uses the local
    // pointer.
    impl->argv = std::move(argv);
    // 3. Updater: its settings come with the context. 4. JSON stores, 5. clipboard, 6. dialogs:
    // ready without set-up. 7. Global shortcuts: none of the shell's own (the desktop portal
    // carries them).

    // 8. Managed state.
    if (impl->config.register_state) {
        // The windows exist by now but the loop doesn't run yet, so the state is in place before a
        // page can ask for it.
        impl->config.register_state(app);
    }
    return ShellBuild{app, 0};
}

// The reference points into AppImpl, so it is valid only while some handle keeps that object
// alive.
const AppContext& App::context() const { return impl_->context; }
const UpdaterConfig& App::updater_config() const { return impl_->context.updater; }

// Blocks until the application quits. The order is set-up, Ready, the loop's work, Exit, then the
// flush of the stores; the result is the code given to exit().
int App::run(RunEventHandler on_run_event) {
    impl_->on_run_event = std::move(on_run_event);
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak] {
        auto impl = weak.lock();
        if (!impl) {
            return;
        }
        App app(impl);
        if (GdkScreen* screen = gdk_screen_get_default();
            screen && impl->config.on_composited_changed) {
            using Weak = std::weak_ptr<AppImpl>;
            // The screen can outlive the application, and the destructor doesn't disconnect this
            // handler. It therefore owns a weak pointer on the heap, which it locks at each change
            // and which is deleted with the connection.
            g_signal_connect_data(
                screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                    if (auto impl = static_cast<Weak*>(data)->lock()) {
                        App app(impl);
                        guarded("le changement de composition de l'écran",
                                [&] { impl->config.on_composited_changed(app); });
                    }
                }),
                new Weak(impl), +[](gpointer data, GClosure*) { delete static_cast<Weak*>(data); },
                GConnectFlags{});
        }
        // Set-up ends before Ready is announced, so the run event handler comes second.
        if (impl->config.setup) {
            guarded("l'étape de mise en place", [&] { impl->config.setup(app); });
        }
        if (impl->on_run_event) {
            RunEvent ready{RunEvent::Kind::Ready, std::nullopt};
            guarded("le traitement d'un événement d'exécution",
                    [&] { impl->on_run_event(app, ready); });
        }
    });
    // GApplication leaves its loop once nothing holds it. This hold is not released after the
    // loop, so closing windows alone doesn't end the program; g_application_quit() in exit() does,
    // whatever holds remain.
    g_application_hold(G_APPLICATION(impl_->gtk_app));
    impl_->loop_running = true;
    g_application_run(G_APPLICATION(impl_->gtk_app), impl_->argv ? impl_->argv->argc : 0,
                      impl_->argv ? impl_->argv->argv : nullptr);
    impl_->loop_running = false;
    if (impl_->on_run_event) {
        RunEvent ev{RunEvent::Kind::Exit, impl_->exit_code};
        guarded("le traitement de la sortie", [&] { impl_->on_run_event(*this, ev); });
    }
    // Comes after the Exit handler so that what it changed is still written. A failure is only
    // logged and leaves the exit code as it is.
    if (auto flushed = flush_all(); !flushed) {
        log::log_line(flushed.error());
    }
    return impl_->exit_code;
}

// Gives up the bus name while this process still runs, so that a new launch can become the first
// instance. The call is synchronous and can block the calling thread for up to 2000 ms.
std::expected<void, std::string> App::release_single_instance() const {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl_->gtk_app));
    if (!bus) return {};  // not registered on a bus: nothing to give up
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", impl_->context.identifier.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    // Only a failed call is an error. The number in the reply is not read, so a name that this
    // process didn't own also counts as given up.
    if (!reply) {
        std::string text = error ? error->message : "?";
        if (error) g_error_free(error);
        return std::unexpected("nom d'instance unique non rendu : " + text);
    }
    g_variant_unref(reply);
    return {};
}

// Comes from the config and not from Argv, whose contents GTK was free to change.
std::vector<std::string> App::command_line() const { return impl_->config.argv; }

// Returns before anything has happened, since the work is posted. The first request wins: later
// ones find exit_requested set, and their codes are dropped.
void App::exit(int code) const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak, code] {
        auto impl = weak.lock();
        if (!impl || impl->exit_requested) {
            return;
        }
        App app(impl);
        // The handler is told of the exit but can't prevent it, as nothing it does is checked
        // before the quit.
        if (impl->on_run_event) {
            RunEvent ev{RunEvent::Kind::ExitRequested, code};
            guarded("le traitement d'une demande de sortie", [&] { impl->on_run_event(app, ev); });
        }
        impl->exit_requested = true;
        // Stored before the quit, because run() reads it for the Exit event and its result as soon
        // as the loop ends.
        impl->exit_code = code;
        g_application_quit(G_APPLICATION(impl->gtk_app));
    });
}

// An empty list can mean that there are no windows, that the application is gone, or that the GUI
// thread didn't answer in time.
std::vector<std::string> App::window_labels() const {
    std::weak_ptr<AppImpl> weak = impl_;
    auto labels = run_on_gui(
        [weak] {
            std::vector<std::string> out;
            if (auto impl = weak.lock()) {
                for (auto& [label, vs] : impl->views) {
                    out.push_back(label);
                }
            }
            return out;
        },
        gui_wait_limit);
    return labels ? *labels : std::vector<std::string>{};
}

// The nullopt passed on means no single target label, unlike in emit_to(). Event and payload move
// into the task, so the caller needn't keep them.
void App::emit(std::string event, Json payload) const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak, event = std::move(event), payload = std::move(payload)] {
        if (auto impl = weak.lock()) {
            impl->emit_on_gui(std::nullopt, event, payload);
        }
    });
}

void App::emit_to(std::string label, std::string event, Json payload) const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui(
        [weak, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
            if (auto impl = weak.lock()) {
                // The view is good for the whole call because the task owns the label it points
                // to.
                impl->emit_on_gui(std::string_view(label), event, payload);
            }
        });
}

// There is one value per type: a second one replaces the first. Callers that already hold the old
// value keep it; otherwise its destructor runs here with the mutex held.
void App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(impl_->managed_mutex);
    impl_->managed[type] = std::move(value);
}

// The result shares ownership, so it stays valid even if the value is replaced meanwhile. Null
// means that nothing was registered for the type.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
    std::lock_guard lock(impl_->managed_mutex);
    auto it = impl_->managed.find(type);
    return it == impl_->managed.end() ? nullptr : it->second;
}

std::optional<std::string> App::read_clipboard_text() const {
    return read_selection(SelectionKind::Text);
}

std::optional<std::string> App::read_clipboard_png(
    const std::function<bool(std::string_view)>& keep_going) const {
    return read_selection(SelectionKind::Png, keep_going);
}

// True means that the GUI thread took the text within the time limit. Nothing is said about a
// later owner of the clipboard.
bool App::write_clipboard_text(std::string text) const {
    auto done = run_on_gui(
        [text = std::move(text)] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                                   static_cast<gint>(text.size()));
        },
        gui_wait_limit);
    return done.has_value();
}

// Blocks the calling thread without a time limit, until the user answers the dialog.
std::expected<std::vector<std::filesystem::path>, std::string> App::pick_files(
    FileDialogOptions options) const {
    // The dialog needs the GUI thread to run, so waiting for it there would never end.
    if (is_gui_thread()) {
        return std::unexpected(
            std::string("le dialogue de fichiers ne peut pas être attendu depuis l'interface"));
    }
    // std::function needs a callable that can be copied, and a promise can't be, so it is held
    // through a shared pointer.
    auto promise = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
    auto future = promise->get_future();
    pick_files_async(std::move(options), [promise](std::vector<std::filesystem::path> paths) {
        promise->set_value(std::move(paths));
    });
    return future.get();
}

// The done callback runs on the GUI thread. It is called even when the application is gone, with
// an empty list, so that a waiting pick_files() gets its answer.
void App::pick_files_async(FileDialogOptions options,
                           std::function<void(std::vector<std::filesystem::path>)> done) const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak, options = std::move(options), done = std::move(done)]() mutable {
        auto impl = weak.lock();
        if (!impl) {
            done({});
            return;
        }
        show_file_dialog(*impl, options, std::move(done));
    });
}

// No display and no answer in time both give an empty list, so callers must be ready for no
// monitor at all.
std::vector<MonitorInfo> App::monitors() const {
    auto list = run_on_gui(
        [] {
            std::vector<MonitorInfo> out;
            GdkDisplay* display = gdk_display_get_default();
            if (!display) {
                return out;
            }
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                out.push_back(monitor_info(gdk_display_get_monitor(display, i), display));
            }
            return out;
        },
        gui_wait_limit);
    return list ? *list : std::vector<MonitorInfo>{};
}

// Declared by hand and not through a header, so both signatures must be kept equal to their
// definitions.
bool x11_display();
std::optional<std::uint64_t> x_input_focus();

// Gives a value only on an X11 display. Once the kind of display is known, calls go straight to
// x_input_focus() on the calling thread, without a trip to the GUI thread.
std::optional<std::uint64_t> App::keyboard_focus_window() const {
    static std::once_flag asked;
    static bool x11 = false;
    // The kind of display is asked once and kept for the process. On the GUI thread the question
    // is put directly, as there is no other thread to wait for.
    std::call_once(asked, [] {
        if (is_gui_thread())
            x11 = x11_display();
        else
            x11 = run_on_gui([] { return x11_display(); }, gui_wait_limit).value_or(false);
    });
    return x11 ? x_input_focus() : std::nullopt;
}

// There are two layers of optional: the outer one is empty when the wait fails, the inner one when
// there is no display, seat or pointer. Callers see nullopt for both.
std::optional<Point> App::cursor_position() const {
    auto p = run_on_gui(
        []() -> std::optional<Point> {
            GdkDisplay* display = gdk_display_get_default();
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) {
                return std::nullopt;
            }
            Point out;
            gdk_device_get_position(pointer, nullptr, &out.x, &out.y);
            return out;
        },
        gui_wait_limit);
    return p ? *p : std::nullopt;
}

std::optional<MonitorInfo> App::monitor_at(Point p) const {
    auto m = run_on_gui(
        [p]() -> std::optional<MonitorInfo> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) {
                return std::nullopt;
            }
            // GDK answers the nearest monitor for a point outside all of them: only one that
            // holds the point counts.
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                GdkRectangle g{};
                gdk_monitor_get_geometry(monitor, &g);
                // The right and bottom edges don't belong to the monitor, so neighbours don't
                // share a point. With two monitors 1920 wide side by side, x = 1919 is on the
                // first and x = 1920 on the second.
                if (p.x >= g.x && p.x < g.x + g.width && p.y >= g.y && p.y < g.y + g.height) {
                    return monitor_info(monitor, display);
                }
            }
            return std::nullopt;
        },
        gui_wait_limit);
    return m ? *m : std::nullopt;
}

// Doesn't fall back on another monitor when the display names no primary one; the caller has to
// choose.
std::optional<MonitorInfo> App::primary_monitor() const {
    auto m = run_on_gui(
        []() -> std::optional<MonitorInfo> {
            GdkDisplay* display = gdk_display_get_default();
            GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
            if (!monitor) {
                return std::nullopt;
            }
            return monitor_info(monitor, display);
        },
        gui_wait_limit);
    return m ? *m : std::nullopt;
}

namespace {
std::atomic<int> composited_override{-1};  // -1: the screen's own answer
}  // namespace

// An override wins over the screen. Without one this asks GDK, so it belongs on the GUI thread.
bool screen_composited() {
    if (const int o = composited_override.load(); o >= 0) {
        return o == 1;
    }
    GdkScreen* screen = gdk_screen_get_default();
    // With no screen to ask, the answer is yes.
    return !screen || gdk_screen_is_composited(screen);
}

// True is stored as 1, false as 0, and nullopt as -1, which brings back the screen's own answer.
// on_composited_changed is not called for this change.
void set_composited_override(std::optional<bool> composited) {
    composited_override = composited ? static_cast<int>(*composited) : -1;
}

// Gathers everything in one trip to the GUI thread, so the values belong together and the caller
// waits once, not once for each. Whatever can't be found keeps the default of ScreenSnapshot.
App::ScreenSnapshot App::screen_snapshot(const std::string& window_label) const {
    std::weak_ptr<AppImpl> weak = impl_;
    auto snapshot = run_on_gui(
        [weak, window_label] {
            ScreenSnapshot out;
            GdkDisplay* display = gdk_display_get_default();
            if (!display) {
                return out;
            }
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                out.monitors.push_back(monitor_info(gdk_display_get_monitor(display, i), display));
            }
            GdkSeat* seat = gdk_display_get_default_seat(display);
            if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
                Point p;
                gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
                out.pointer = p;
            }
            // Only the window's scale depends on the application and the label; monitors and
            // pointer are filled in even if neither is found.
            if (auto impl = weak.lock()) {
                if (ViewState* vs = impl->find(window_label)) {
                    out.window_scale = gtk_widget_get_scale_factor(vs->window);
                }
            }
            out.composited = shell::screen_composited();
            return out;
        },
        gui_wait_limit);
    return snapshot ? std::move(*snapshot) : ScreenSnapshot{};
}

// Works on the entry that build_shell() prepared, on the calling thread and without the GUI
// thread. The same holds for set_autostart().
std::expected<bool, std::string> App::autostart_enabled() const {
    return autostart_is_enabled(impl_->autostart);
}

std::expected<void, std::string> App::set_autostart(bool enabled) const {
    return enabled ? autostart_enable(impl_->autostart) : autostart_disable(impl_->autostart);
}

// The outer layer of the result tells whether the GUI thread answered in time, the inner one
// whether the tray could be made. Each has its own message.
std::expected<void, std::string> App::create_tray(TrayConfig config) const {
    std::weak_ptr<AppImpl> weak = impl_;
    auto made = run_on_gui(
        [weak, config = std::move(config)]() mutable -> std::expected<void, std::string> {
            auto impl = weak.lock();
            if (!impl) {
                return std::unexpected(std::string("application arrêtée"));
            }
            // The tray belongs to AppImpl, so a menu callback that owned AppImpl would form a
            // cycle and neither would be freed. The weak pointer avoids that, and a click after
            // the end does nothing.
            auto on_menu = [weak, handler = config.on_menu](const std::string& id) {
                if (auto i = weak.lock(); i && handler) {
                    App app(i);
                    handler(app, id);
                }
            };
            auto tray = Tray::create(config.id, config.icon, config.title, config.items, on_menu);
            if (!tray) {
                return std::unexpected(tray.error());
            }
            // Reached only when the new tray exists, so a failed attempt leaves an earlier tray in
            // place.
            impl->tray = std::move(*tray);
            return {};
        },
        gui_wait_limit);
    if (!made) {
        return std::unexpected(std::string("délai dépassé pour l'icône de notification"));
    }
    return *made;
}

// Does nothing, and reports nothing, if no tray has been created by the time the task runs. The
// same goes for set_tray_item_checked().
void App::set_tray_item_text(std::string id, std::string text) const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak, id = std::move(id), text = std::move(text)] {
        if (auto impl = weak.lock(); impl && impl->tray) {
            impl->tray->set_item_text(id, text);
        }
    });
}

void App::set_tray_item_checked(std::string id, bool checked) const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak, id = std::move(id), checked] {
        if (auto impl = weak.lock(); impl && impl->tray) {
            impl->tray->set_item_checked(id, checked);
        }
    });
}

// A missing tray gives nullopt and not false, so callers can tell it from an unchecked item.
std::optional<bool> App::tray_item_checked(std::string id) const {
    std::weak_ptr<AppImpl> weak = impl_;
    auto v = run_on_gui(
        [weak, id = std::move(id)]() -> std::optional<bool> {
            auto impl = weak.lock();
            if (!impl || !impl->tray) {
                return std::nullopt;
            }
            return impl->tray->item_checked(id);
        },
        gui_wait_limit);
    return v ? *v : std::nullopt;
}

// As in create_tray(), a wait that fails and a window that can't be made give separate messages.
// The label and options move into the task, which may still need them after the caller stopped
// waiting.
std::expected<void, std::string> App::open_reading_window(std::string label,
                                                          ReadingWindowOptions options) const {
    std::weak_ptr<AppImpl> weak = impl_;
    auto made = run_on_gui(
        [weak, label = std::move(label),
         options = std::move(options)]() mutable -> std::expected<void, std::string> {
            auto impl = weak.lock();
            if (!impl) {
                return std::unexpected(std::string("application arrêtée"));
            }
            return impl->create_reading_window(label, std::move(options));
        },
        gui_wait_limit);
    if (!made) {
        return std::unexpected(std::string("délai dépassé pour la fenêtre de lecture"));
    }
    return *made;
}

void App::load_deferred_pages() const {
    std::weak_ptr<AppImpl> weak = impl_;
    post_to_gui([weak] {
        if (auto impl = weak.lock()) impl->load_deferred_pages();
    });
}

// Nobody waits for the script: no completion callback is passed, so its result and its errors
// don't come back to the caller.
void App::evaluate_script(std::string label, std::string script) const {
    on_window(impl_, label, [script = std::move(script)](ViewState& vs) {
        webkit_web_view_evaluate_javascript(vs.view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

}  // namespace lumova::shell
