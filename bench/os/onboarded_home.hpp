#pragma once
// A private home for a summon benchmark: data and config folders of its own, the log beside them,
// no sandbox files, and a user who has been through the welcome.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log/log.hpp"
#include "os/portal/registry.hpp"
#include "settings/settings.hpp"

namespace lumova::bench {

inline std::filesystem::path make_onboarded_home(const std::string& prefix) {
    auto r = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
    std::filesystem::create_directories(r / "data");
    ::setenv("XDG_DATA_HOME", (r / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
    log::set_log_path(r / "lumova.log");
    os::portal::set_sandbox_files({r / "no-flatpak-info", r / "no-cgroup"});
    auto s = settings::load_settings();
    s.onboarded = true;
    (void)settings::save_settings(s);
    return r;
}

}  // namespace lumova::bench
