/*
 * Lets tests act on a running application without real input or a real compositor. The functions
 * that take a label look the window up first and report an unknown one as false, null or an error,
 * then call the same drop handlers or web view the shell uses. The snapshot is asynchronous in
 * WebKit, so it is turned into a blocking call by running the main context until its callback has
 * fired.
 */
#include "shell/testing.hpp"

#include <cairo.h>

#include <memory>

#include "shell/app_impl.hpp"

namespace lumova::shell::testing {

namespace {
ViewState* find(const App& app, std::string_view label) { return app.impl()->find(label); }
}  // namespace

// The override is set before the handler runs, so a handler that asks for the state sees the new
// one. The handler is given a copy because `app` is const here.
void fake_composited(const App& app, std::optional<bool> composited) {
    set_composited_override(composited);
    if (app.impl()->config.on_composited_changed) {
        App copy = app;
        app.impl()->config.on_composited_changed(copy);
    }
}

bool drag_motion(const App& app, std::string_view label, int x, int y) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return false;
    }
    drop::motion(*vs, x, y);
    return true;
}

bool drag_leave(const App& app, std::string_view label) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return false;
    }
    drop::leave(*vs);
    return true;
}

// Plays the two steps of a drop in order: the start, then the arrival of the data. True tells that
// the window exists, not that the drop was accepted.
bool drag_drop(const App& app, std::string_view label, int x, int y, GtkSelectionData* data) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return false;
    }
    drop::drop_started(*vs);
    drop::data_received(*vs, x, y, data);
    return true;
}

bool listening(const App& app, std::string_view label, const std::string& event) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return false;
    }
    auto it = vs->listeners.find(event);
    // An event can keep an entry whose handler list is empty; that counts as not listening.
    return it != vs->listeners.end() && !it->second.empty();
}

WebKitWebView* web_view(const App& app, std::string_view label) {
    ViewState* vs = find(app, label);
    return vs ? vs->view : nullptr;
}

bool load_html_unchecked(const App& app, std::string_view label, const char* html,
                         const char* base_uri) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return false;
    }
    // Must be set before the load, which is the navigation it is meant for.
    vs->allow_next_navigation = true;
    webkit_web_view_load_html(vs->view, html, base_uri);
    return true;
}

namespace {
// Shared by the snapshot callback, which fills it, and the waiting loop, which polls `done`. On
// failure `surface` stays null and `error` says why.
struct Snapshot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
    std::string error;
};
}  // namespace

std::expected<void, std::string> snapshot_png(const App& app, std::string_view label,
                                              const std::filesystem::path& path,
                                              std::chrono::milliseconds limit) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return std::unexpected("aucune fenêtre " + std::string(label));
    }
    // Left allocated when the picture never comes: its callback may still run later.
    auto* owned = new Snapshot;
    webkit_web_view_get_snapshot(
        vs->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* s = static_cast<Snapshot*>(data);
            GError* error = nullptr;
            s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (!s->surface) {
                s->error = error ? error->message : "capture impossible";
                g_clear_error(&error);
            }
            s->done = true;
        },
        owned);
    auto end = std::chrono::steady_clock::now() + limit;
    while (!owned->done) {
        if (std::chrono::steady_clock::now() > end) {
            return std::unexpected("capture trop longue");
        }
        // The iteration does not block, so the deadline is tested even when no event comes. With
        // nothing to dispatch, a 0.5 ms sleep keeps the loop from using a whole core.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(500);
        }
    }
    // The callback has run and will not touch the struct again, so it can be owned and freed here
    // on each return.
    std::unique_ptr<Snapshot> done(owned);
    if (!done->surface) {
        return std::unexpected(done->error);
    }
    cairo_status_t status = cairo_surface_write_to_png(done->surface, path.c_str());
    // Released before the status is looked at, so a failed write does not leak the surface.
    cairo_surface_destroy(done->surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return std::unexpected(std::string("écriture du PNG : ") + cairo_status_to_string(status));
    }
    return {};
}

}  // namespace lumova::shell::testing
