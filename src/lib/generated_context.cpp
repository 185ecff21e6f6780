/*
 * Gathers the constants of the program into one AppContext. The page source made by
 * embedded_assets travels as a parameter into assemble_app_context, which moves it into the
 * result, adds the two window descriptions and flattens the permission table into operation
 * strings. The update host and key are build macros, so they are fixed when this is compiled.
 */
#include "lib/generated_context.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "shell/assets.hpp"
#include "util/page_names.hpp"

extern "C" {
// C linkage keeps these names unmangled, so that they match the definitions of the page bundle at
// link time.
GResource* lumova_pages_get_resource(void);
void lumova_pages_register_resource(void);
}

namespace lumova::lib {

namespace {

#include "default_icon.inc"  // default_icon_rgba[]: 32 x 32 RGBA

// The pages run with this policy; the entry document has no inline script, and thumbnails are
// data: addresses. The kit's select and dialog insert <style> elements for their scroll lock, so
// styles allow inline ones while scripts stay locked to the app.
constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

constexpr std::string_view dev_url = "http://127.0.0.1:1420/";

// Starts hidden, so it appears only once something shows it. The minimum of 420 by 520 lies below
// the starting 880 by 680, which leaves room to shrink. The label comes from the shared constant
// because the close handler and the permission list use the same one.
shell::WindowConfig main_window() {
    shell::WindowConfig w;
    w.label = util::names::main_window;
    w.title = std::string(product_name);
    w.width = 880;
    w.height = 680;
    w.min_size = std::pair{420, 520};
    w.center = true;
    w.visible = false;
    w.focus = true;
    w.focusable = true;
    w.resizable = true;
    w.decorations = true;
    w.transparent = false;
    w.shadow = true;
    w.always_on_top = false;
    w.skip_taskbar = false;
    w.light_theme = false;
    w.file_drops = true;
    w.software_paint = true;
    return w;
}

// Also starts hidden, but asks for a fixed 600 by 360 surface with no frame or shadow,
// transparent, above other windows and left out of the taskbar. Its close request is told apart
// from the main window's by this label alone.
shell::WindowConfig popup_window() {
    shell::WindowConfig w;
    w.label = util::names::popup_window;
    w.title = std::string(product_name);
    w.width = 600;
    w.height = 360;
    w.center = false;
    w.visible = false;
    w.focus = true;
    w.focusable = true;
    w.resizable = false;
    w.decorations = false;
    w.transparent = true;
    w.shadow = false;
    w.always_on_top = true;
    w.skip_taskbar = true;
    w.light_theme = true;
    w.file_drops = true;
    w.software_paint = true;
    return w;
}

}  // namespace

const std::vector<PermissionGroup>& page_permission_table() {
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. The string views point at literals and need no owner.
    static const std::vector<PermissionGroup> table{
        {"app",
         {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
          "supports_multiple_windows", "shell_version"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"menu",
         {"new",
          "append",
          "prepend",
          "insert",
          "remove",
          "remove_at",
          "items",
          "get",
          "popup",
          "create_default",
          "set_as_app_menu",
          "set_as_window_menu",
          "text",
          "set_text",
          "is_enabled",
          "set_enabled",
          "set_accelerator",
          "set_as_windows_menu_for_nsapp",
          "set_as_help_menu_for_nsapp",
          "is_checked",
          "set_checked",
          "set_icon"}},
        {"path",
         {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
          "is_absolute"}},
        {"resources", {"close"}},
        {"tray",
         {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
          "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
          "set_show_menu_on_left_click"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window", {"get_all_windows",    "scale_factor",
                    "inner_position",     "outer_position",
                    "inner_size",         "outer_size",
                    "is_fullscreen",      "is_minimized",
                    "is_maximized",       "is_focused",
                    "is_decorated",       "is_resizable",
                    "is_maximizable",     "is_minimizable",
                    "is_closable",        "is_visible",
                    "is_enabled",         "title",
                    "current_monitor",    "primary_monitor",
                    "monitor_from_point", "available_monitors",
                    "cursor_position",    "theme",
                    "is_always_on_top",   "activity_name",
                    "scene_identifier",   "internal_toggle_maximize"}},
        {"store",
         {"load", "get_store", "set", "get", "has", "delete", "clear", "reset", "keys", "values",
          "entries", "length", "reload", "save"}},
        {"clipboard-manager", {"read_text", "write_text"}},
    };
    return table;
}

EmbeddedAssets embedded_assets() {
    // The initialiser of a static local runs once, even with several threads calling. The bundle
    // is therefore registered a single time, and before it is fetched.
    static GResource* resource = [] {
        lumova_pages_register_resource();
        return lumova_pages_get_resource();
    }();
    // Only the files are filled in; script_hashes stays empty, and so does the context's list made
    // from it.
    EmbeddedAssets assets;
    assets.files = std::make_shared<shell::GResourceAssets>(resource, "/io/lumova/desktop/pages");
    return assets;
}

shell::AppContext assemble_app_context(EmbeddedAssets assets) {
    shell::AppContext c;
    c.product_name = std::string(product_name);
    c.identifier = std::string(app_identifier);
    c.package = {std::string(product_name),
                 std::string(app_version),
                 {LUMOVA_AUTHORS},
                 "Lumova — assistant IA de bureau, local d’abord",
                 "lumova-desktop"};
    // Parsed only as a check: the result is released and the text itself is stored. Passing data()
    // as a C string works because dev_url views a whole literal, which ends in a null byte; a view
    // of part of a string would not do.
    GUri* dev = g_uri_parse(dev_url.data(), G_URI_FLAGS_NONE, nullptr);
    if (!dev) {
        throw std::runtime_error("adresse de développement invalide");
    }
    g_uri_unref(dev);
    c.dev_url = std::string(dev_url);
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.windows = {main_window(), popup_window()};

    // Deployment values: the feed's host and the verifying key come from the build settings.
    std::string update_host = LUMOVA_UPDATE_HOST;
    if (!update_host.empty()) {
        c.updater.endpoints = {"https://" + update_host + "/latest.json"};
    }
    c.updater.pubkey = LUMOVA_UPDATER_PUBKEY;
    c.updater.windows_install_mode = "passive";
    c.plugins = nlohmann::ordered_json::object();
    // Repeats the updater's settings as JSON under its plugin name. The values are copied from
    // c.updater, so this has to come after the fields above are set.
    c.plugins["updater"] = {{"endpoints", c.updater.endpoints},
                            {"pubkey", c.updater.pubkey},
                            {"windows", {{"installMode", c.updater.windows_install_mode}}}};

    // Both labels share one set of operations; there is no separate list for each window.
    c.permissions.windows = {util::names::main_window, util::names::popup_window};
    for (const auto& group : page_permission_table()) {
        for (auto op : group.operations) {
            // Joins group and operation into the full name: "event" with "listen" becomes
            // "plugin:event|listen". An operation absent from the table is therefore absent from
            // this set.
            c.permissions.operations.insert("plugin:" + std::string(group.group) + "|" +
                                            std::string(op));
        }
    }
    c.content_security_policy = std::string(content_security_policy);
    c.script_hashes = std::move(assets.script_hashes);
    c.assets = std::move(assets.files);
    // The byte count and the size below must agree: 32 x 32 pixels of 4 bytes make 4096 bytes. An
    // icon of another size needs both changed.
    c.default_icon_rgba.assign(std::begin(default_icon_rgba), std::end(default_icon_rgba));
    c.default_icon_size = 32;
    return c;
}

shell::AppContext call_generated_context(EmbeddedAssets assets) {
    return assemble_app_context(std::move(assets));
}

}  // namespace lumova::lib
