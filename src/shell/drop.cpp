// Native file drops on the app windows: a file dragged over a window never reaches the page as a
// page drop; the shell reports it as its own events (enter and over with the pointer position,
// drop with the absolute paths, leave).
#include <cstring>

#include "shell/app_impl.hpp"
#include "shell/gui_thread.hpp"
#include "util/page_names.hpp"

namespace lumova::shell::drop {

namespace {

constexpr const char* uri_list = "text/uri-list";

Json position(int x, int y) { return Json{{"x", x}, {"y", y}}; }

void emit(ViewState& vs, std::string_view event, const Json& payload) {
    if (auto app = vs.app.lock()) {
        app->emit_on_gui(std::string_view(vs.label), event, payload);
    }
}

bool offers_files(GdkDragContext* context) {
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next) {
        char* name = gdk_atom_name(GDK_POINTER_TO_ATOM(l->data));
        bool match = name && std::strcmp(name, uri_list) == 0;
        g_free(name);
        if (match) {
            return true;
        }
    }
    return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!offers_files(context)) {
        return FALSE;  // the page's own drags stay the web view's business
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    motion(*static_cast<ViewState*>(data), x, y);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    if (!offers_files(context)) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-leave");
    leave(*static_cast<ViewState*>(data));
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                 gpointer data) {
    if (!offers_files(context)) {
        return FALSE;
    }
    drop_started(*static_cast<ViewState*>(data));
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list), time);
    return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    if (!vs->dropping) {
        return;  // data the web view asked for itself
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    data_received(*vs, x, y, selection);
    gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

bool motion(ViewState& vs, int x, int y) {
    vs.leave_pending = false;
    bool entering = !vs.drag_inside;
    vs.drag_inside = true;
    emit(vs, entering ? util::names::shell_drag_enter : util::names::shell_drag_over,
         Json{{"position", position(x, y)}});
    return entering;
}

void leave(ViewState& vs) {
    // GTK sends a leave just before every drop; only a leave with no drop after it is one.
    vs.leave_pending = true;
    post_to_gui([weak = vs.app, label = vs.label] {
        auto app = weak.lock();
        ViewState* v = app ? app->find(label) : nullptr;
        if (!v || !v->leave_pending || v->dropping) {
            return;
        }
        v->leave_pending = false;
        if (v->drag_inside) {
            v->drag_inside = false;
            emit(*v, util::names::shell_drag_leave, Json(nullptr));
        }
    });
}

void drop_started(ViewState& vs) {
    vs.dropping = true;
    vs.leave_pending = false;
}

void data_received(ViewState& vs, int x, int y, GtkSelectionData* data) {
    Json paths = Json::array();
    if (data) {
        if (gchar** uris = gtk_selection_data_get_uris(data)) {
            for (gchar** u = uris; *u; ++u) {
                if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                    paths.push_back(path);
                    g_free(path);
                }
            }
            g_strfreev(uris);
        }
    }
    vs.dropping = false;
    vs.drag_inside = false;
    emit(vs, util::names::shell_drag_drop,
         Json{{"paths", std::move(paths)}, {"position", position(x, y)}});
}

void connect(ViewState& vs) {
    g_signal_connect(vs.view, "drag-motion", G_CALLBACK(on_motion), &vs);
    g_signal_connect(vs.view, "drag-leave", G_CALLBACK(on_leave), &vs);
    g_signal_connect(vs.view, "drag-drop", G_CALLBACK(on_drop), &vs);
    g_signal_connect(vs.view, "drag-data-received", G_CALLBACK(on_data_received), &vs);
}

}  // namespace lumova::shell::drop
