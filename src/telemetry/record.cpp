#include "telemetry/record.hpp"

#include <fmt/format.h>

#include <mutex>

#include "log/log.hpp"
#include "settings/records.hpp"
#include "settings/settings.hpp"
#include "telemetry/install.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/state_store.hpp"
#include "util/clock.hpp"
#include "util/runtime.hpp"

namespace lumova::telemetry {

namespace {
std::string engine_mode_name(settings::EngineMode m) {
    switch (m) {
        case settings::EngineMode::Local:
            return "local";
        case settings::EngineMode::Remote:
            return "remote";
        default:
            return "auto";
    }
}
}  // namespace

void record_event(const std::optional<std::string>& name, Json properties) {
    if (!telemetry_enabled()) return;
    EventContext ctx;
    ctx.installed = load_telemetry_state().installed;
    ctx.engine_mode = engine_mode_name(settings::load_settings().engine_mode);
    ctx.today = util::clock().local_now();
    ctx.now_seconds = util::now_ms() / 1000;
    auto line = build_event_line(name, properties, ctx);
    if (!line) return;
    auto path = queue_file_path();
    if (!path) return;
    util::spawn_blocking_detached(
        [line = std::move(*line), path = *path] { append_telemetry_event(line, path); });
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
        changed = s.last_active != today;
        s.last_active = today;
        save_telemetry_state(s);
    }
    if (changed) record_event("jour_actif", Json::object());
}

}  // namespace lumova::telemetry
