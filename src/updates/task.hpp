#pragma once
// The self-update task: asks the updater for a newer version (four attempts), downloads it with
// progress in the bar, installs it with the engine stopped, then hands over to the relaunch.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/updater.hpp"
#include "updates/status.hpp"

namespace lumova::updates {

// Every duration of the task, as constants tests shorten.
struct UpdateTimings {
    std::array<std::chrono::milliseconds, 4> pauses{
        std::chrono::milliseconds(0), std::chrono::seconds(15), std::chrono::seconds(45),
        std::chrono::seconds(90)};
    std::chrono::milliseconds check_timeout{10'000};
    std::chrono::milliseconds download_timeout{900'000};
    std::chrono::milliseconds restarting_shown{1'500};
    std::chrono::milliseconds telemetry_deadline{3'000};
    std::chrono::milliseconds watcher_wait{500};
    std::chrono::milliseconds watcher_poll{20};
    // How long an AppImage's previous version waits for the new one to start.
    std::chrono::milliseconds precedent_wait{30'000};
    std::chrono::milliseconds precedent_poll{50};
};
void set_update_timings(UpdateTimings timings);  // tests
UpdateTimings update_timings();

// The percent to publish after a chunk: received × 100 ÷ total capped at 100, or nothing while the
// total is unknown or zero.
std::optional<std::uint8_t> download_percent(std::uint64_t received,
                                             std::optional<std::uint64_t> total);

// One download's progress; `on_chunk` gives the status to publish when the percent changed.
class DownloadProgress {
public:
    std::optional<std::optional<std::uint8_t>> on_chunk(std::uint64_t length,
                                                        std::optional<std::uint64_t> total);

private:
    std::uint64_t received_ = 0;
    std::optional<std::uint8_t> last_ = 0;
};

// What the task reaches of the rest of the program.
struct UpdateServices {
    std::function<std::expected<shell::updater::Updater, std::string>(
        std::chrono::milliseconds check_timeout)>
        build_updater;
    // `lumova-update` to the bar.
    std::function<void(const UpdateStatus&)> emit_status;
    std::function<void()> show_toast;
    std::function<void()> hide_toast;
    std::function<void()> stop_engine;
    // Brings the engine back under the start's conditions (settings, memory, mode).
    std::function<void()> restart_engine_if_allowed;
    std::function<void(const std::string& etape, const std::string& code)> record_error;
    // Sends the pending telemetry under the deadline (does nothing when opted out or empty).
    std::function<void(std::chrono::steady_clock::time_point deadline)> send_telemetry;
    std::function<void()> set_exiting;
    std::function<bool()> watcher_running;
    // Starts the relaunch (on a thread of its own; never comes back).
    std::function<void()> start_relaunch;
    std::function<void(const std::string&)> log;
    // Where the task stays once the relaunch runs (forever when absent; tests return).
    std::function<void()> suspend;
    // Waits, on a timer of the runtime in the running program.
    std::function<void(std::chrono::milliseconds)> wait;
};

// Publishes to the slot, and for a status emits it to the bar.
void publish_update_status(const UpdateServices& services, std::optional<UpdateStatus> status);
std::string serialize_update_status(const UpdateStatus& status);

// The task body; returns when no update was installed. After an installation it starts the
// relaunch and does not return.
void run_update_task(const UpdateServices& services);

// ---- the relaunch

// The arguments for the new process (those after the program name), "--au-demarrage" added
// unless one of `argv` (the program name included) is exactly that.
std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv);

struct RelaunchServices {
    std::function<void()> stop_global_shortcuts;
    std::function<void()> release_single_instance;
    std::vector<std::string> argv;
    shell::updater::PackageKind kind = shell::updater::PackageKind::Deb;
    std::filesystem::path appimage;
    // deb/rpm: the executable recorded before the installation.
    std::filesystem::path recorded_executable;
    std::function<void(const std::string&)> log;
    std::function<void(const std::string& etape, const std::string& code)> record_error;
    // Ends this process (in the program: exits at once).
    std::function<void()> end_process;
};

// Hands the desktop over to the new version, then ends the process through `end_process`.
void relaunch_after_update(const RelaunchServices& services);

// Called by a starting program at the end of its set-up step: a kept previous AppImage goes.
void confirm_update_started();

}  // namespace lumova::updates
