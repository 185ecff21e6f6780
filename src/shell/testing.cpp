#include "shell/testing.hpp"

#include "shell/app_impl.hpp"

namespace lumova::shell::testing {

namespace {
ViewState* find(const App& app, std::string_view label) { return app.impl()->find(label); }
}  // namespace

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

bool drag_drop(const App& app, std::string_view label, int x, int y, GtkSelectionData* data) {
    ViewState* vs = find(app, label);
    if (!vs) {
        return false;
    }
    drop::drop_started(*vs);
    drop::data_received(*vs, x, y, data);
    return true;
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
    vs->allow_next_navigation = true;
    webkit_web_view_load_html(vs->view, html, base_uri);
    return true;
}

}  // namespace lumova::shell::testing
