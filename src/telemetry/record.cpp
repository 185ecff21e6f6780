/*
 * Turns what happens in the application into event lines and hands them to a background writer.
 * record_event() completes the event, fixes the queue file it belongs to and puts the line in an
 * outbox, so the caller does no queue file writing itself. A single writer task empties the outbox
 * in order and ends when it finds it empty; the next event starts another. The page view and
 * active day functions filter repeats before they record.
 */
#include "telemetry/record.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "settings/records.hpp"
#include "settings/settings.hpp"
#include "settings/stored_mode.hpp"
#include "telemetry/install.hpp"
#include "telemetry/installed_date.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"
#include "util/data_dir_memo.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace lumova::telemetry {

namespace {
std::string engine_mode_name(settings::EngineMode m) {
    switch (m) {
        case settings::EngineMode::Local:
            return "local";
        case settings::EngineMode::Remote:
            return "remote";
        // Any value without a case of its own is reported as "auto".
        default:
            return "auto";
    }
}
}  // namespace

namespace {

// Lines waiting for the writer, in recording order. One writer task at a time drains them, so a
// burst of events costs one task, not one thread each.
std::mutex outbox_mutex;
// The path travels with its line, so an event goes to the folder that was current when it was
// recorded, even if the folder changes before the write.
std::vector<std::pair<std::filesystem::path, std::string>> outbox;
// Guarded by outbox_mutex, like the outbox.
bool writer_running = false;

void drain_outbox() {
    for (;;) {
        std::vector<std::pair<std::filesystem::path, std::string>> batch;
        {
            std::lock_guard lock(outbox_mutex);
            // The empty test and the clearing of the flag share one lock hold; otherwise a line
            // added between them would count on a writer that is about to leave.
            if (outbox.empty()) {
                writer_running = false;
                return;
            }
            // Takes the whole backlog at once, so the file work runs without the lock and callers
            // can go on adding lines.
            batch.swap(outbox);
        }
        // The folder is made here, once per batch, rather than by each recording caller.
        std::filesystem::path ready;
        bool usable = false;
        for (auto& [path, line] : batch) {
            // The folder is checked again only when it differs from the previous line's; lines for
            // an unusable folder are dropped.
            if (path.parent_path() != ready) {
                ready = path.parent_path();
                std::error_code ec;
                std::filesystem::create_directories(ready, ec);
                usable = std::filesystem::is_directory(ready, ec);
            }
            if (usable) append_telemetry_event(line, path);
        }
    }
}

void enqueue_line(std::filesystem::path path, std::string line) {
    {
        std::lock_guard lock(outbox_mutex);
        outbox.emplace_back(std::move(path), std::move(line));
        // The running writer looks at the outbox again before it stops, so it will find this line.
        if (writer_running) return;
        writer_running = true;
    }
    try {
        util::spawn_blocking_detached(drain_outbox);
    } catch (...) {
        // The line stays in the outbox and is written with the next event, whose call finds the
        // flag cleared and starts a writer.
        std::lock_guard lock(outbox_mutex);
        writer_running = false;  // the next event tries again
    }
}

}  // namespace

void record_event(const std::optional<std::string>& name, Json properties) {
    if (!telemetry_enabled()) return;
    EventContext ctx;
    ctx.installed = installed_date();
    ctx.engine_mode = engine_mode_name(settings::stored_engine_mode());
    ctx.today = util::clock().local_now();
    ctx.now_seconds = util::now_ms() / 1000;
    auto line = build_event_line(name, properties, ctx);
    // An event that build_event_line() refuses ends here without a log line.
    if (!line) return;
    // The queue of the data folder of the moment (the writer makes the folder).
    std::filesystem::path path;
    {
        static std::mutex m;
        static util::DataDirMemo folder;
        static std::filesystem::path queue;
        // Covers the memo and the shared path together; the path is copied out before the lock is
        // released.
        std::lock_guard lock(m);
        if (!folder.unchanged()) queue = util::data_dir() / queue_file_name;
        path = queue;
    }
    enqueue_line(std::move(path), std::move(*line));
}

void record_error_event(const std::string& etape, const std::string& code,
                        const std::function<void(const std::string& pair)>& start_report) {
    log::log_line(fmt::format("erreur {}/{}", etape, code));
    record_event("erreur", build_two_props("etape", etape, "code", code));
    std::string pair = etape + ":" + code;
    if (telemetry_enabled() && pair != "app:plantage" && error_starts_report(pair) && start_report)
        start_report(pair);
}

void track_page_view(const std::string& page) {
    static std::mutex m;
    static std::string last;
    static std::chrono::steady_clock::time_point at;
    {
        std::lock_guard lock(m);
        auto now = std::chrono::steady_clock::now();
        // The gap runs from the last view let through, since a suppressed one does not move `at`:
        // the same page at 0, 1.5 and 2.5 s passes at 0 and 2.5. Only the latest page is compared,
        // so A, B, A in quick succession passes three times.
        if (page == last && now - at < page_view_gap) return;
        last = page;
        at = now;
    }
    record_event(std::nullopt, build_one_prop("page", page));
}

void track_active_day() {
    if (!telemetry_enabled()) return;
    auto t = util::clock().local_now();
    std::string today = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
    bool changed = false;
    {
        std::lock_guard lock(state_lock());
        State s = load_telemetry_state();
        // Compared before the field is overwritten, and under the lock up to the save, so two
        // calls on the same day do not both see a change.
        changed = s.last_active != today;
        s.last_active = today;
        save_telemetry_state(s);
    }
    if (changed) record_event("jour_actif", Json::object());
}

}  // namespace lumova::telemetry
