#pragma once
#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray_item.hpp"

namespace lumova::shell {

// Loads the indicator library (and the libraries it pulls in) on the blocking pool, so that the
// set-up step's tray on the GUI thread finds it loaded; any thread, once per process.
void preload_tray_library();

// The notification-area icon and its menu (GUI thread only).
struct Tray {
    struct Impl;
    static std::expected<std::unique_ptr<Tray>, std::string> create(
        const std::string& id, const std::string& icon, const std::string& title,
        const std::vector<TrayItem>& items, std::function<void(const std::string&)> on_menu);
    ~Tray();
    void set_item_text(const std::string& id, const std::string& text);
    void set_item_checked(const std::string& id, bool checked);
    std::optional<bool> item_checked(const std::string& id) const;

private:
    Tray();
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumova::shell
