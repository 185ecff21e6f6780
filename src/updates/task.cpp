/*
 * Takes a self-update from the first check to the restart. run_update_task checks after each pause
 * until a check succeeds, then hands an update to install_found, which downloads and installs it
 * while publishing its state. relaunch_after_update starts the new program and, for an AppImage,
 * waits for a sign of life: the new process deletes the set-aside previous file through
 * confirm_update_started. If that file stays, it is put back and started instead.
 */
#include "updates/task.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "util/process.hpp"

namespace lumova::updates {

namespace fs = std::filesystem;

namespace {
std::mutex timings_mutex;
// Readers take a copy under the lock, so a change made during an update run or a relaunch does not
// affect the one under way.
UpdateTimings timings;

void log_to(const std::function<void(const std::string&)>& log, const std::string& line) {
    if (log) log(line);
}
void call(const std::function<void()>& fn) {
    if (fn) fn();
}
}  // namespace

void set_update_timings(UpdateTimings t) {
    std::lock_guard lock(timings_mutex);
    timings = t;
}
UpdateTimings update_timings() {
    std::lock_guard lock(timings_mutex);
    return timings;
}

// Gives nothing when the total is unknown or zero, which also avoids a division by zero. The
// division rounds down: 199 of 200 bytes is 99, and receiving more than the announced total stays
// at 100.
std::optional<std::uint8_t> download_percent(std::uint64_t received,
                                             std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return std::nullopt;
    // received × 100 cannot overflow 64 bits for any package below 1.8e17 bytes; cap otherwise.
    const std::uint64_t p =
        received > UINT64_MAX / 100 ? 100 : std::min<std::uint64_t>(received * 100 / *total, 100);
    return static_cast<std::uint8_t>(p);
}

// The outer optional says whether the percentage changed, the inner one whether it is known. With
// a total of 1000 and 250 bytes received, a chunk of 5 stays at 25 and returns nothing; the next 5
// reach 260 and return 26. This keeps small chunks from each causing an event.
std::optional<std::optional<std::uint8_t>> DownloadProgress::on_chunk(
    std::uint64_t length, std::optional<std::uint64_t> total) {
    received_ += length;
    auto now = download_percent(received_, total);
    if (now == last_) return std::nullopt;
    last_ = now;
    return now;
}

std::string serialize_update_status(const UpdateStatus& status) {
    return update_status_json(status).dump();
}

void publish_update_status(const UpdateServices& services, std::optional<UpdateStatus> status) {
    // Resolves to the one-argument overload that fills the slot. It runs before the event, so a
    // listener that reads the slot in response does not find the preceding status. Emptying the
    // slot emits nothing.
    publish_update_status(status);
    if (status && services.emit_status) services.emit_status(*status);
}

namespace {

void wait_for(const UpdateServices& s, std::chrono::milliseconds d) {
    // A zero or negative delay returns before the injected wait is even called.
    if (d.count() <= 0) return;
    if (s.wait)
        s.wait(d);
    else
        std::this_thread::sleep_for(d);
}

void install_found(const UpdateServices& s, const shell::updater::Update& update,
                   const UpdateTimings& t) {
    const std::string version = update.version();
    log_to(s.log, "mise à jour : version " + version + " trouvée, téléchargement");
    publish_update_status(s, UpdateStatus{version, 0, false});
    call(s.show_toast);
    DownloadProgress progress;
    auto file = update.download([&](std::uint64_t length, std::optional<std::uint64_t> total) {
        // The inner optional is passed on as it is: a download of unknown size publishes an empty
        // percentage.
        if (auto changed = progress.on_chunk(length, total))
            publish_update_status(s, UpdateStatus{version, *changed, false});
    });
    if (!file) {
        publish_update_status(s, std::nullopt);
        call(s.hide_toast);
        if (s.record_error) s.record_error("mise_a_jour", "telechargement");
        log_to(s.log, "Mise à jour : téléchargement impossible : " + file.error());
        return;
    }
    publish_update_status(s, UpdateStatus{version, 100, true});
    call(s.show_toast);
    wait_for(s, t.restarting_shown);
    // The engine runs through the download and stops just before the install. That is why the
    // failed install below asks for its restart and the failed download above does not.
    call(s.stop_engine);
    auto installed = update.install(*file);
    if (!installed) {
        publish_update_status(s, std::nullopt);
        call(s.hide_toast);
        if (s.record_error) s.record_error("mise_a_jour", "installation");
        log_to(s.log, "Mise à jour : installation impossible : " + installed.error());
        call(s.restart_engine_if_allowed);
        return;
    }
    if (s.send_telemetry) s.send_telemetry(std::chrono::steady_clock::now() + t.telemetry_deadline);
    // The exit flag is raised before the wait for the watcher begins. The deadline bounds that
    // wait, so a watcher that keeps running delays the relaunch without blocking it; with no
    // watcher_running callback there is no wait.
    call(s.set_exiting);
    const auto until = std::chrono::steady_clock::now() + t.watcher_wait;
    while (s.watcher_running && s.watcher_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(t.watcher_poll);
    // In the fallback below, pause returns after each handled signal, hence the loop around it.
    call(s.start_relaunch);
    // The relaunch ends the process; this task never resumes.
    if (s.suspend)
        s.suspend();
    else
        for (;;) pause();
}

}  // namespace

void run_update_task(const UpdateServices& s) {
    const UpdateTimings t = update_timings();
    // One check per pause, so three pauses allow at most three checks and an empty list allows
    // none. Only a failed check moves on to the next pause; finding no update, or finishing
    // install_found with a failure, ends the task.
    for (const auto pause_before : t.pauses) {
        wait_for(s, pause_before);
        // A missing build_updater becomes an ordinary check error, logged and retried like the
        // others.
        auto updater = s.build_updater ? s.build_updater(t.check_timeout)
                                       : std::expected<shell::updater::Updater, std::string>(
                                             std::unexpected("aucun programme de mise à jour"));
        std::expected<std::optional<shell::updater::Update>, std::string> found =
            updater ? updater->check()
                    : std::expected<std::optional<shell::updater::Update>, std::string>(
                          std::unexpected(updater.error()));
        if (!found) {
            log_to(s.log, "Mise à jour : " + found.error());
            continue;
        }
        if (!*found) return;
        shell::updater::Update update = std::move(**found);
        update.set_download_timeout(t.download_timeout);
        install_found(s, update, t);
        return;
    }
}

// ---- relaunch

std::vector<std::string> relaunch_arguments(const std::vector<std::string>& argv) {
    std::vector<std::string> args;
    // Drops argv[0], since start_program puts the program path first itself.
    if (argv.size() > 1) args.assign(argv.begin() + 1, argv.end());
    // Added only when absent, so the flag does not pile up over successive updates: {lumova, --x}
    // gives {--x, --au-demarrage}, and the next relaunch leaves that list unchanged.
    if (std::find(argv.begin(), argv.end(), "--au-demarrage") == argv.end())
        args.push_back("--au-demarrage");
    return args;
}

namespace {

std::expected<util::Child, std::string> start_program(const fs::path& program,
                                                      const std::vector<std::string>& args) {
    util::Command cmd;
    cmd.argv.push_back(program.string());
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.stdout_mode = util::Stdio::Inherit;
    cmd.stderr_mode = util::Stdio::Inherit;
    cmd.new_process_group = true;  // outlives this process and its terminal's signals
    return util::spawn_process(cmd);
}

bool runnable(const fs::path& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0; }

}  // namespace

void relaunch_after_update(const RelaunchServices& s) {
    // Shortcuts and the single-instance name are given up before any child starts, as the new
    // process could otherwise find them still held.
    call(s.stop_global_shortcuts);
    call(s.release_single_instance);
    const auto args = relaunch_arguments(s.argv);
    const UpdateTimings t = update_timings();
    // Other package kinds have no previous file to return to: a failed start is logged and this
    // process ends all the same.
    if (s.kind != shell::updater::PackageKind::AppImage) {
        // Never /proc/self/exe: by now it names the deleted old image.
        if (!runnable(s.recorded_executable)) {
            log_to(s.log, "Mise à jour : redémarrage impossible : " +
                              s.recorded_executable.string() + " introuvable");
        } else if (auto child = start_program(s.recorded_executable, args); !child) {
            log_to(s.log, "Mise à jour : redémarrage impossible : " + child.error());
        }
        call(s.end_process);
        return;
    }
    const fs::path previous = shell::updater::precedent_path(s.appimage);
    auto child = start_program(s.appimage, args);
    bool started = false;
    if (child) {
        const auto until = std::chrono::steady_clock::now() + t.precedent_wait;
        for (;;) {
            std::error_code ec;
            // Absence counts only when the lookup itself succeeded. It is tested before the
            // child's exit, so a child that confirmed and then quit still counts as started.
            if (!fs::exists(previous, ec) && !ec) {
                started = true;
                break;
            }
            // An early exit or a passed deadline, with the previous file still there, means the
            // new version failed.
            if (child->try_wait_status() || std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(t.precedent_poll);
        }
    }
    if (!started) {
        if (child) {
            // The child is killed and reaped before the file is swapped back, so the new version's
            // process is gone when the previous one starts.
            child->kill(SIGKILL);
            child->wait_status();
        }
        if (::rename(previous.c_str(), s.appimage.c_str()) != 0)
            log_to(s.log, "Mise à jour : retour à la précédente impossible : " +
                              util::os_error_text(errno));
        log_to(s.log, "Mise à jour : la nouvelle version ne démarre pas, retour à la précédente");
        if (s.record_error) s.record_error("mise_a_jour", "installation");
        // The previous version binds and takes the single-instance name afresh.
        if (auto old = start_program(s.appimage, args); !old)
            log_to(s.log, "Mise à jour : redémarrage impossible : " + old.error());
    }
    call(s.end_process);
}

// Call it only once the new version really works: after the removal, relaunch_after_update takes
// the start as successful and there is nothing left to go back to. Without APPIMAGE it does
// nothing, and an absent file is not an error.
void confirm_update_started() {
    const char* appimage = std::getenv("APPIMAGE");
    if (!appimage || !*appimage) return;
    std::error_code ec;
    fs::remove(shell::updater::precedent_path(appimage), ec);
}

}  // namespace lumova::updates
