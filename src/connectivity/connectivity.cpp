#include "connectivity/connectivity.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "log/log.hpp"
#include "settings/settings.hpp"
#include "util/clock.hpp"
#include "util/http.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::connectivity {

namespace {

// Only the answer's arrival counts, not its body.
constexpr std::uint64_t max_probe_answer_bytes = 64 << 10;

std::atomic<bool> offline{false};

std::mutex probe_time_mutex;
std::optional<std::chrono::steady_clock::time_point> probe_time;

std::mutex config_mutex;
Reporting reporting;
Timing current_timing;

Reporting current_reporting() {
    std::lock_guard lock(config_mutex);
    return reporting;
}

void announce_change() {
    auto r = current_reporting();
    if (r.events) r.events->emit(util::names::settings_changed, nullptr);
}

}  // namespace

bool is_offline() { return offline.load(); }

void set_reporting(Reporting r) {
    std::lock_guard lock(config_mutex);
    reporting = std::move(r);
}

Timing timing() {
    std::lock_guard lock(config_mutex);
    return current_timing;
}

void set_timing(Timing t) {
    std::lock_guard lock(config_mutex);
    current_timing = t;
}

std::string probe_address(std::string_view remote_url) {
    std::string_view base = util::trim(remote_url);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (base.ends_with("/v1")) base.remove_suffix(3);
    if (base.empty()) return {};
    return fmt::format("{}/health", base);
}

void throttle_connectivity_check() {
    const auto now = util::clock().monotonic();
    {
        std::lock_guard lock(probe_time_mutex);
        if (probe_time) {
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *probe_time);
            if (elapsed < timing().throttle) return;
        }
        probe_time = now;
    }
    start_connectivity_probe();
}

void start_connectivity_probe() {
    std::string address = probe_address(settings::load_settings().remote_url);
    if (address.empty()) return;
    util::spawn_blocking_detached([address = std::move(address)] { probe_relay(address); });
}

void probe_relay(const std::string& address) {
    const Timing t = timing();
    util::HttpRequest request;
    request.url = address;
    request.connect_timeout = t.connect_timeout;
    request.total_timeout = t.total_timeout;
    request.follow_redirects = false;  // a redirect is an answer too
    request.max_body_bytes = max_probe_answer_bytes;
    auto response = util::http_request(request);
    if (response) {
        if (offline.exchange(false)) {
            log::log_line("réseau : relais de nouveau joignable");
            announce_change();
        }
        return;
    }
    std::string message = response.error().message;
    if (response.error().kind == util::HttpError::Kind::Timeout) message += " (délai dépassé)";
    if (!offline.exchange(true)) {
        log::log_line(
            fmt::format("cause de l'erreur {}/{} : {}", "reseau", "relais_injoignable", message));
        auto r = current_reporting();
        if (r.record_error_event) r.record_error_event("reseau", "relais_injoignable");
        announce_change();
    }
}

namespace {
void watch_tick() {
    if (offline.load()) throttle_connectivity_check();
    util::run_after(timing().watch_interval, watch_tick);
}
}  // namespace

void watch_connectivity() { util::run_after(timing().watch_interval, watch_tick); }

void testing::reset() {
    offline = false;
    std::lock_guard lock(probe_time_mutex);
    probe_time.reset();
}

}  // namespace lumova::connectivity
