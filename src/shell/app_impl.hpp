#pragma once
// Inside of the shell, shared by its source files. Everything here is touched on the GUI thread
// only, except the members marked otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/gref.hpp"
#include "shell/gui_thread.hpp"

namespace lumova::shell {

struct Tray;

// Arguments as GLib wants them, kept alive for the whole run.
struct Argv {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int argc = 0;
    char** argv = nullptr;
    explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
        for (auto& s : strings) {
            pointers.push_back(s.data());
        }
        pointers.push_back(nullptr);
        argc = static_cast<int>(strings.size());
        argv = pointers.data();
    }
};

enum class WindowKind { App, Reading };

// The app's own origin, the only one whose pages get the bridge.
inline constexpr std::string_view app_scheme = "lumova";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_origin_prefix = "lumova://localhost/";

bool is_app_origin(const char* uri);

// GUI thread only. Without a compositing manager a window's clear pixels show black, so a
// see-through window has to become opaque.
bool screen_composited();
// What screen_composited answers instead of the screen (tests); none: the screen's own.
void set_composited_override(std::optional<bool> composited);

struct ViewState {
    std::weak_ptr<AppImpl> app;
    std::string label;
    WindowKind kind = WindowKind::App;
    GtkWidget* window = nullptr;  // toplevel, owned by GTK until destroyed
    WebKitWebView* view = nullptr;
    GRef<WebKitUserContentManager> content;
    GRef<WebKitWebContext> own_context;  // reading windows only

    // Bridge, per committed document: its identity (not secret: it travels with replies and
    // channels inside the core), the secret minted for it at the commit and handed once to the
    // top frame's bridge script, whether a refusal was logged, how many page-ward messages went
    // to it, the ones still queued, and the events it listens for.
    std::string token;
    std::string secret;
    bool secret_given = false;
    bool refusal_logged = false;
    std::uint64_t sent = 0;
    std::vector<std::string> queued;
    bool flush_scheduled = false;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
    // Whether the document now shown was committed from the app's own origin. The view's address
    // alone is not enough: it already names the next page while the current one still runs.
    bool committed_app_origin = false;

    // Native file drops.
    bool drag_inside = false;
    bool dropping = false;
    bool leave_pending = false;

    // Reading windows.
    std::function<bool(const std::string&)> on_navigation;
    std::function<void(bool)> on_page_load;
    std::string pending_url;  // loaded once the content rules are compiled

    // One navigation that skips the origin policy (tests load outside pages in an app window).
    bool allow_next_navigation = false;

    // The page's address while its load waits for another window's first paint.
    std::string deferred_uri;
    bool drew_shown = false;  // a frame drawn while mapped
    // A see-through view painted in software, until it turns to composited painting, and whether
    // a look at its picture is posted.
    bool software_see_through = false;
    bool see_through_look_posted = false;

    // When the page was reloaded after its web process ended, the latest last.
    std::deque<std::chrono::steady_clock::time_point> crash_reloads;
};

// A page whose web process ended unasked is loaded again, at most this many times within
// `crash_reload_span`: past that the window stays empty rather than loop on a page that kills it.
inline constexpr std::size_t crash_reload_limit = 3;
inline constexpr std::chrono::seconds crash_reload_span{60};

struct AppImpl : std::enable_shared_from_this<AppImpl> {
    AppContext context;
    ShellConfig config;
    GtkApplication* gtk_app = nullptr;
    GRef<WebKitWebContext> web_context;
    std::map<std::string, std::unique_ptr<ViewState>, std::less<>> views;
    RunEventHandler on_run_event;
    bool loop_running = false;
    bool exit_requested = false;
    int exit_code = 0;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<Argv> argv;
    AutostartEntry autostart;

    std::mutex managed_mutex;  // any thread
    std::map<std::type_index, std::shared_ptr<void>> managed;

    ~AppImpl();

    ViewState* find(std::string_view label) {
        auto it = views.find(label);
        return it == views.end() ? nullptr : it->second.get();
    }
    App handle() { return App(shared_from_this()); }

    // Windows (window.cpp).
    std::expected<void, std::string> create_app_window(const WindowConfig& config);
    std::expected<void, std::string> create_reading_window(const std::string& label,
                                                           ReadingWindowOptions options);
    void deliver_window_event(WindowEvent& event);
    // Loads the pages still waiting for a first paint (window.cpp).
    void load_deferred_pages();
    void load_deferred_page(ViewState& vs);
    bool deferred_load_posted = false;

    // Bridge (bridge.cpp).
    void attach_bridge(ViewState& vs);
    void enqueue(ViewState& vs, std::string message);
    void flush(ViewState& vs);
    void emit_on_gui(std::optional<std::string_view> label, std::string_view event,
                     const Json& payload);
    // A committed load: a new identity and secret, nothing of the old document's state kept.
    void reset_document(ViewState& vs);
};

// Drag and drop handlers of the app windows (drop.cpp); the GTK signal callbacks call these.
// A monitor's rectangles, scale, primary flag and model, as the shell reports them.
MonitorInfo monitor_info(GdkMonitor* m, GdkDisplay* display);

inline GtkWindow* gtk_window_of(ViewState& vs) { return GTK_WINDOW(vs.window); }

// `f` on the GUI thread with the window labelled `label`, if the app and the window still exist.
template <class F>
void on_window(const std::weak_ptr<AppImpl>& weak, const std::string& label, F&& f) {
    post_to_gui([weak, label, f = std::forward<F>(f)] {
        if (auto app = weak.lock()) {
            if (ViewState* vs = app->find(label)) {
                f(*vs);
            }
        }
    });
}

namespace drop {
bool motion(ViewState& vs, int x, int y);
void leave(ViewState& vs);
void drop_started(ViewState& vs);
void data_received(ViewState& vs, int x, int y, GtkSelectionData* data);
void connect(ViewState& vs);
}  // namespace drop

// URI scheme (scheme.cpp).
void register_app_scheme(AppImpl& app, WebKitWebContext* context);

}  // namespace lumova::shell
