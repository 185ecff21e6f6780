#include "tray/tray.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "os/popup.hpp"
#include "shell/gui_thread.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace lumova::tray {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view open_text = "Ouvrir lumova";
constexpr std::string_view autostart_text = "Lancer à l'ouverture de session";
constexpr std::string_view quit_text = "Quitter lumova";
constexpr std::string_view tray_icon_file = "tray-icon.png";

// The indicator takes a file, so the built-in window icon is written out as a PNG first.
std::expected<std::string, std::string> write_tray_picture(const shell::AppContext& context) {
    const int size = context.default_icon_size;
    if (context.default_icon_rgba.size() != static_cast<std::size_t>(size) * size * 4) {
        return std::unexpected(std::string("icône par défaut absente"));
    }
    std::error_code ec;
    const fs::path dir = util::cache_dir();
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    const fs::path file = dir / tray_icon_file;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(context.default_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                 size, size, size * 4, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const bool saved =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr) != FALSE;
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error ? error->message : "PNG";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    const std::string png(buffer, length);
    g_free(buffer);
    // The same picture at every start: written once, not synced to disk again each time. Looked
    // at only as a regular file (a FIFO there would hold the start), and replaced otherwise.
    const util::RegularFileRead on_disk = util::read_regular_file(file, png.size());
    if (on_disk.outcome != util::RegularFileRead::Outcome::Read || on_disk.bytes != png) {
        if (auto failed = util::write_file_atomic(file, png, false))
            return std::unexpected(*failed);
    }
    return file.string();
}

}  // namespace

namespace {

void create_tray(shell::App& app, const std::expected<std::string, std::string>& picture) {
    std::vector<shell::TrayItem> items;
    items.push_back(
        {"open", std::string(i18n::translate(open_text)), shell::TrayItem::Kind::Plain});
    items.push_back({"autostart", std::string(i18n::translate(autostart_text)),
                     shell::TrayItem::Kind::Check, is_autostart_enabled(app)});
    items.push_back({"separator", "", shell::TrayItem::Kind::Separator});
    items.push_back(
        {"quit", std::string(i18n::translate(quit_text)), shell::TrayItem::Kind::Plain});
    shell::TrayConfig config;
    config.id = "lumova";
    config.title = "lumova";
    config.items = std::move(items);
    config.on_menu = on_tray_menu_event;
    if (picture) config.icon = *picture;
    if (auto made = app.create_tray(std::move(config)); !made) {
        log::log_line(
            fmt::format("Icône de la zone de notification indisponible : {}", made.error()));
    }
}

}  // namespace

void build_tray(shell::App& app) {
    if (!app.state<TrayItems>()) app.manage(std::make_shared<TrayItems>());
    if (!app.state<AutostartItem>()) app.manage(std::make_shared<AutostartItem>());
    // The picture is encoded and compared with the file on the start's file lane (the image
    // loader and the file cost the GUI thread tens of milliseconds); the indicator, which takes
    // the file, is made on the GUI thread once it is there, in the language then in force. A
    // switch of the autostart entry posted later on the lane ticks the item after it is made.
    post_start_file_write([app]() mutable {
        auto picture = write_tray_picture(app.context());
        shell::post_to_gui(
            [app, picture = std::move(picture)]() mutable { create_tray(app, picture); });
    });
}

namespace {
util::SerialQueue& start_files() {
    // Lives for the whole process: a write may still run during the exit.
    static auto* queue = new util::SerialQueue;
    return *queue;
}
}  // namespace

void post_start_file_write(std::function<void()> write) { start_files().post(std::move(write)); }

void wait_start_file_writes() {
    auto done = std::make_shared<std::promise<void>>();
    auto reached = done->get_future();
    start_files().post([done] { done->set_value(); });
    reached.wait();
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
    if (id == "open") {
        os::show_main_window(app);
    } else if (id == "autostart") {
        const bool wanted = app.tray_item_checked("autostart").value_or(false);
        // The switch writes files: off the GUI thread, serialised with the page's command.
        util::spawn_blocking_detached([app, wanted]() mutable {
            wait_start_file_writes();
            (void)set_autostart_enabled(app, wanted);
        });
    } else if (id == "quit") {
        app.exit(0);
    }
}

bool tray_icon_event_opens_main(const TrayIconEvent& e) {
    return e.kind == TrayIconEvent::Kind::Click && e.button == TrayIconEvent::Button::Left &&
           e.state == TrayIconEvent::State::Up;
}

void on_tray_icon_event(shell::App& app, const TrayIconEvent& event) {
    if (tray_icon_event_opens_main(event)) os::show_main_window(app);
}

bool is_autostart_enabled(shell::App& app) {
    auto on = app.autostart_enabled();
    return on && *on;
}

std::expected<void, std::string> set_autostart_enabled(shell::App& app, bool enabled) {
    // One switch at a time, so the entry and the tick end in the last caller's state; the tick
    // itself is posted to the GUI thread, never waited for here.
    static std::mutex autostart_mutex;
    std::lock_guard lock(autostart_mutex);
    auto r = app.set_autostart(enabled);
    if (!r)
        return std::unexpected("Lancement à l'ouverture de session impossible à régler : " +
                               r.error());
    if (auto item = app.state<AutostartItem>()) app.set_tray_item_checked(item->autostart, enabled);
    return {};
}

void retitle_tray(shell::App& app) {
    if (auto items = app.state<TrayItems>()) {
        app.set_tray_item_text(items->open, std::string(i18n::translate(open_text)));
        app.set_tray_item_text(items->quit, std::string(i18n::translate(quit_text)));
    }
    if (auto item = app.state<AutostartItem>())
        app.set_tray_item_text(item->autostart, std::string(i18n::translate(autostart_text)));
}

}  // namespace lumova::tray
