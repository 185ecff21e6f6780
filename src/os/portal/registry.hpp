#pragma once
// Declaring our application identifier to the portals' host registry, once per process.
#include <filesystem>
#include <string_view>

namespace lumova::os::portal {

inline constexpr std::string_view app_id = "io.lumova.desktop";

struct SandboxFiles {
    std::filesystem::path flatpak_info = "/.flatpak-info";
    std::filesystem::path cgroup;  // empty: /proc/<own pid>/cgroup
};

// Sets where the sandbox check looks (tests); takes effect before the check first runs.
void set_sandbox_files(SandboxFiles files);

// Runs the registration the first time; later callers (and those arriving during it) return once
// it has finished. Never fails for its caller: a failure is logged once.
void register_host_app();

// Forgets the registration and the sandbox answer (tests start a new bus for each case).
void reset_registration();

}  // namespace lumova::os::portal
