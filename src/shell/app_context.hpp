#pragma once
// The fixed record the shell is started with: who the application is, its windows, what the
// pages may call, the updater's settings and where the embedded pages come from. Assembled once
// before the shell is built and read-only afterwards.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::shell {

struct WindowConfig {
    std::string label;
    std::string page = "index.html";
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool center = false;
    bool visible = false;
    bool focus = true;  // focused when shown
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool light_theme = false;  // light whatever the desktop's colour scheme
    bool file_drops = true;    // native file drops reported as the shell's drag events
    // Painted in software: its first frame does not wait for the web process's GL set-up
    // (seconds on a loaded machine without a GPU), at a small card's negligible cost.
    bool software_paint = false;
    // Its page is loaded only once another app window drew after being shown, when it is shown
    // itself, or on `App::load_deferred_pages`: its web process does not compete with the first
    // window's start.
    bool page_after_first_paint = false;
};

// Which built-in operations ("plugin:" + group + "|" + operation) the pages may call, from which
// windows; only pages of the application's own origin are ever granted anything.
struct PermissionSet {
    std::set<std::string> windows;
    std::set<std::string, std::less<>> operations;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the verifying key file; a deployment value
    std::string windows_install_mode;
};

// Where the built pages are read from: key ("/index.html", "/assets/...") to bytes.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<std::string> lookup(std::string_view key) const = 0;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    std::string product_name;
    std::string identifier;
    PackageInfo package;
    std::string dev_url;
    std::vector<std::string> bundle_icons;
    std::vector<WindowConfig> windows;
    UpdaterConfig updater;
    nlohmann::ordered_json plugins;  // group name -> its configuration (the updater's)
    PermissionSet permissions;
    nlohmann::ordered_json permission_catalogue;
    std::string content_security_policy;
    std::vector<std::string> script_hashes;
    std::shared_ptr<const AssetSource> assets;
    // Default window icon: 32 x 32 RGBA, empty when the build carries none.
    std::vector<std::uint8_t> default_icon_rgba;
    int default_icon_size = 32;
};

}  // namespace lumova::shell
