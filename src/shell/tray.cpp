// Tray icon through the application-indicator library, loaded at run time: a desktop without it
// still runs the program, only without the icon.
#include "shell/tray.hpp"

#include <fmt/format.h>
#include <gmodule.h>

#include <cstdio>
#include <mutex>

#include "log/log.hpp"
#include "util/runtime.hpp"

namespace lumova::shell {

namespace {

// The library's C interface, as far as used here.
using IndicatorNew = void* (*)(const char* id, const char* icon, int category);
using IndicatorSetStatus = void (*)(void*, int status);
using IndicatorSetMenu = void (*)(void*, GtkMenu*);
using IndicatorSetTitle = void (*)(void*, const char*);
constexpr int category_application_status = 0;
constexpr int status_active = 1;

// The module and the functions found in it. `set_title` may be null, so test it before calling;
// the other three are set in any Library that load_library returns.
struct Library {
    GModule* module = nullptr;
    IndicatorNew create = nullptr;
    IndicatorSetStatus set_status = nullptr;
    IndicatorSetMenu set_menu = nullptr;
    IndicatorSetTitle set_title = nullptr;
};

// Tries the names in order and returns the first library that has the three required functions.
// One that opens but lacks any of them is closed again and the next name is tried.
std::expected<Library, std::string> load_library() {
    static constexpr const char* names[] = {"libayatana-appindicator3.so.1",
                                            "libappindicator3.so.1"};
    for (const char* name : names) {
        // Lazy binding resolves the library's own functions at first use; local binding keeps its
        // symbols from serving other modules.
        GModule* module = g_module_open(
            name, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
        if (!module) {
            continue;
        }
        Library lib;
        lib.module = module;
        // Leaves the pointer null when the symbol is missing, which the test below relies on.
        auto symbol = [&](const char* s, auto& fn) {
            gpointer p = nullptr;
            if (g_module_symbol(module, s, &p)) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
            }
        };
        symbol("app_indicator_new", lib.create);
        symbol("app_indicator_set_status", lib.set_status);
        symbol("app_indicator_set_menu", lib.set_menu);
        symbol("app_indicator_set_title", lib.set_title);
        if (lib.create && lib.set_status && lib.set_menu) {
            return lib;
        }
        g_module_close(module);
    }
    return std::unexpected(std::string("bibliothèque de la zone de notification introuvable"));
}

}  // namespace

// Starts the load on another thread, at most once per process however often it is called. The
// result is ignored: Tray::create loads again and reports a failure itself.
void preload_tray_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Loaded and kept: the GUI thread's own load then only takes a reference.
        util::spawn_blocking_detached([] { (void)load_library(); });
    });
}

// State behind a Tray. It lives on the heap at a fixed address, which the menu items' handlers
// keep as a raw pointer.
struct Tray::Impl {
    Library lib;
    void* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // Borrowed pointers: the menu owns the widgets. Separators are not in the map.
    std::map<std::string, GtkWidget*> items;
    bool updating = false;  // a check mark set by code is not a click
    std::function<void(const std::string&)> on_menu;
};

Tray::Tray() : impl_(std::make_unique<Impl>()) {}

// Drops the indicator before the menu it shows. Either may be null when creation stopped early.
Tray::~Tray() {
    if (impl_->indicator) {
        g_object_unref(impl_->indicator);
    }
    if (impl_->menu) {
        g_object_unref(impl_->menu);
    }
    // The library stays loaded: GTK may still hold its types.
}

namespace {

// One per clickable item, owned by its signal connection and deleted with it.
struct ItemData {
    Tray::Impl* tray;
    std::string id;
};

// Reports a click by the item's id. GTK also emits "activate" when code changes a check mark,
// hence the `updating` test; exceptions stop here because the caller is C code.
void on_item_activated(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    if (d->tray->updating || !d->tray->on_menu) {
        return;
    }
    try {
        d->tray->on_menu(d->id);
    } catch (...) {
        log::log_line("Erreur dans le menu de la zone de notification.");
    }
}

}  // namespace

// Builds the menu first, then the indicator, and shows the icon last. On an error return after the
// Tray exists, its destructor releases what was built so far.
std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    const std::string& id, const std::string& icon, const std::string& title,
    const std::vector<TrayItem>& items, std::function<void(const std::string&)> on_menu) {
    auto lib = load_library();
    if (!lib) {
        return std::unexpected(lib.error());
    }
    auto tray = std::unique_ptr<Tray>(new Tray());
    Impl& t = *tray->impl_;
    t.lib = *lib;
    t.on_menu = std::move(on_menu);
    t.menu = gtk_menu_new();
    // A new widget has a floating reference; sinking it makes it ours, to match the unref in the
    // destructor.
    g_object_ref_sink(t.menu);
    for (const auto& item : items) {
        GtkWidget* w = nullptr;
        switch (item.kind) {
            case TrayItem::Kind::Separator:
                w = gtk_separator_menu_item_new();
                break;
            case TrayItem::Kind::Check:
                w = gtk_check_menu_item_new_with_label(item.text.c_str());
                // Set before the handler is connected, so an item that starts checked does not
                // report a click.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
                break;
            case TrayItem::Kind::Plain:
                w = gtk_menu_item_new_with_label(item.text.c_str());
                break;
        }
        if (item.kind != TrayItem::Kind::Separator) {
            g_signal_connect_data(
                w, "activate", G_CALLBACK(on_item_activated), new ItemData{&t, item.id},
                [](gpointer p, GClosure*) { delete static_cast<ItemData*>(p); },
                static_cast<GConnectFlags>(0));
            // With a repeated id the last item wins here: the setters reach that one alone, though
            // a click on either reports the id.
            t.items[item.id] = w;
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), w);
    }
    // Menu items are created hidden and would be missing from the menu without this.
    gtk_widget_show_all(t.menu);
    t.indicator = t.lib.create(id.c_str(), icon.c_str(), category_application_status);
    if (!t.indicator) {
        return std::unexpected(std::string("icône de la zone de notification impossible à créer"));
    }
    if (t.lib.set_title) {
        t.lib.set_title(t.indicator, title.c_str());
    }
    t.lib.set_menu(t.indicator, GTK_MENU(t.menu));
    // Activated once the title and menu are in place, so the icon does not appear without its
    // menu.
    t.lib.set_status(t.indicator, status_active);
    return tray;
}

// An unknown id is ignored.
void Tray::set_item_text(const std::string& id, const std::string& text) {
    if (auto it = impl_->items.find(id); it != impl_->items.end()) {
        // The same text again would still send the whole menu over D-Bus.
        const char* now = gtk_menu_item_get_label(GTK_MENU_ITEM(it->second));
        if (now && text == now) return;
        gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
    }
}

// Changes the mark without reaching `on_menu`: GTK emits the signal inside the set_active call,
// while `updating` is true. Unknown ids and items without a check mark are ignored.
void Tray::set_item_checked(const std::string& id, bool checked) {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) {
        return;
    }
    impl_->updating = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
    impl_->updating = false;
}

// Reads the mark from the widget itself, so it includes the user's clicks. Nothing is returned for
// an unknown id or a plain item, which differs from an unchecked one (false).
std::optional<bool> Tray::item_checked(const std::string& id) const {
    auto it = impl_->items.find(id);
    if (it == impl_->items.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) {
        return std::nullopt;
    }
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second)) != FALSE;
}

}  // namespace lumova::shell
