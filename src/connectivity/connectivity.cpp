/*
 * Keeps one atomic offline flag up to date by probing the relay's health address. A probe reads
 * the stored base address, sends the request and hands the outcome to take_answer, the one place
 * that writes the flag and reports a change. Background probes and the watch timer hold the shared
 * state weakly: once the owning object is gone, a late answer is dropped and the watch stops.
 */
#include "connectivity/connectivity.hpp"

#include <fmt/format.h>

#include <atomic>
#include <expected>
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

struct Connectivity::State {
    State(Reporting r, Timing t) : reporting(std::move(r)), timing(t) {}

    const Reporting reporting;
    const Timing timing;
    std::atomic<bool> offline{false};
    // Guards probe_time only; the flag is atomic and the const members need no lock.
    std::mutex probe_time_mutex;
    std::optional<std::chrono::steady_clock::time_point> probe_time;
};

namespace {

using State = Connectivity::State;

// The request itself touches no state: a probe under way does not keep the object alive.
std::expected<void, std::string> ask_relay(const std::string& address, const Timing& t) {
    util::HttpRequest request;
    request.url = address;
    request.connect_timeout = t.connect_timeout;
    request.total_timeout = t.total_timeout;
    request.follow_redirects = false;  // a redirect is an answer too
    // Any status line means reachable: the transfer ends there, whatever body follows.
    request.max_body_bytes = 0;
    request.stop_at_body_bound = true;
    auto response = util::http_request(request);
    if (response) return {};
    std::string message = response.error().message;
    if (response.error().kind == util::HttpError::Kind::Timeout) message += " (délai dépassé)";
    return std::unexpected(std::move(message));
}

void announce_change(const State& state) {
    if (state.reporting.events)
        state.reporting.events->emit(util::names::settings_changed, nullptr);
}

// Reports transitions only: exchange gives the old value, so when two probes fail at once just the
// one that flips the flag logs and announces. The flag starts false, so a first success is silent.
void take_answer(State& state, const std::expected<void, std::string>& answer) {
    if (answer) {
        if (state.offline.exchange(false)) {
            log::log_line("réseau : relais de nouveau joignable");
            announce_change(state);
        }
        return;
    }
    if (!state.offline.exchange(true)) {
        log::log_line(fmt::format("cause de l'erreur {}/{} : {}", "reseau", "relais_injoignable",
                                  answer.error()));
        if (state.reporting.record_error_event)
            state.reporting.record_error_event("reseau", "relais_injoignable");
        announce_change(state);
    }
}

// The settings are read anew for each probe, on the calling thread, so a changed address counts
// from the next one. With an empty address no probe runs and the flag keeps its value.
void start_probe(const std::shared_ptr<State>& state) {
    std::string address = probe_address(settings::load_settings().remote_url);
    if (address.empty()) return;
    // The timing is copied because the state may be gone while the request runs.
    util::spawn_blocking_detached(
        [weak = std::weak_ptr<State>(state), timing = state->timing, address = std::move(address)] {
            const auto answer = ask_relay(address, timing);
            if (auto live = weak.lock()) take_answer(*live, answer);
        });
}

void throttle(const std::shared_ptr<State>& state) {
    const auto now = util::clock().monotonic();
    {
        // The time is recorded in the same locked step as the check, so of two simultaneous
        // callers only one goes on. Truncation counts 19.9 s as 19, still below 20.
        std::lock_guard lock(state->probe_time_mutex);
        if (state->probe_time) {
            auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(now - *state->probe_time);
            if (elapsed < state->timing.throttle) return;
        }
        state->probe_time = now;
    }
    start_probe(state);
}

// Each tick arms the next one, so the loop ends at the first tick that finds the state gone. While
// online it only re-arms.
void watch_tick(const std::weak_ptr<State>& weak) {
    auto state = weak.lock();
    if (!state) return;
    if (state->offline.load()) throttle(state);
    util::run_after(state->timing.watch_interval, [weak] { watch_tick(weak); });
}

}  // namespace

std::string probe_address(std::string_view remote_url) {
    // Slashes must go before the "/v1" endings, or "host/v1/" would keep its suffix; "host/v1/v1/"
    // ends as "host/health".
    std::string_view base = util::trim(remote_url);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (base.ends_with("/v1")) base.remove_suffix(3);
    if (base.empty()) return {};
    return fmt::format("{}/health", base);
}

Connectivity::Connectivity(Reporting reporting, Timing timing)
    : state_(std::make_shared<State>(std::move(reporting), timing)) {}

bool Connectivity::is_offline() const { return state_->offline.load(); }

const Timing& Connectivity::timing() const { return state_->timing; }

void Connectivity::throttle_connectivity_check() { throttle(state_); }

void Connectivity::start_connectivity_probe() { start_probe(state_); }

void Connectivity::probe_relay(const std::string& address) {
    take_answer(*state_, ask_relay(address, state_->timing));
}

void Connectivity::watch_connectivity() {
    util::run_after(state_->timing.watch_interval,
                    [weak = std::weak_ptr<State>(state_)] { watch_tick(weak); });
}

}  // namespace lumova::connectivity
