#pragma once
// The offline flag: whether the cloud service answered its last probe. A probe is one GET of the
// service's /health address; any HTTP answer means reachable. Routine probes are throttled to one
// per 20 s, and while offline a watch loop probes again every 20 s.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/event_sink.hpp"

namespace lumova::connectivity {

// Where the changes of the flag go: the pages (`settings-changed`) and the error report of a
// move to offline. Without them changes are only logged.
struct Reporting {
    std::shared_ptr<util::EventSink> events;
    std::function<void(const std::string& area, const std::string& detail)> record_error_event;
};

// Durations of the watch, named so that tests shorten them.
struct Timing {
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::chrono::seconds throttle{20};  // compared in whole seconds
    std::chrono::milliseconds watch_interval{20'000};
};

// The probe address of a cloud base address: trimmed, trailing "/" removed, then trailing "/v1"
// removed one after the other, then "/health" added; empty when nothing is left.
std::string probe_address(std::string_view remote_url);

// The offline flag with its probe time, its timing and where its changes go, so that a probe
// started by any path reports its change. The program builds one (src/lib) and every reader
// reaches it through what it already holds. The probes and the watch it starts hold its state
// weakly: once the object is gone they change and report nothing.
class Connectivity {
public:
    explicit Connectivity(Reporting reporting, Timing timing = {});
    Connectivity(const Connectivity&) = delete;
    Connectivity& operator=(const Connectivity&) = delete;

    // Read with an atomic load; only the probes write it.
    bool is_offline() const;
    const Timing& timing() const;

    // Starts a probe unless one was started less than 20 s ago (monotonic clock of util::clock()).
    void throttle_connectivity_check();
    // Starts one probe without throttling, on the runtime; nobody waits for it.
    void start_connectivity_probe();
    // One probe of `address`, run to its end on the calling thread.
    void probe_relay(const std::string& address);
    // Arms the watch loop on the runtime's timers, for as long as the object lives.
    void watch_connectivity();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace lumova::connectivity
