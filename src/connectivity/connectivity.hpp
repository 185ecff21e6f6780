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

// Read with an atomic load; only the probes write it.
bool is_offline();

// Where the changes of the flag go: the pages (`settings-changed`) and the error report of a
// move to offline. Set once by the start-up; without it changes are only logged.
struct Reporting {
    std::shared_ptr<util::EventSink> events;
    std::function<void(const std::string& area, const std::string& detail)> record_error_event;
};
void set_reporting(Reporting reporting);

// Durations of the watch, named so that tests shorten them.
struct Timing {
    std::chrono::milliseconds connect_timeout{8'000};
    std::chrono::milliseconds total_timeout{30'000};
    std::chrono::seconds throttle{20};  // compared in whole seconds
    std::chrono::milliseconds watch_interval{20'000};
};
Timing timing();
void set_timing(Timing t);

// The probe address of a cloud base address: trimmed, trailing "/" removed, then trailing "/v1"
// removed one after the other, then "/health" added; empty when nothing is left.
std::string probe_address(std::string_view remote_url);

// Starts a probe unless one was started less than 20 s ago (monotonic clock of util::clock()).
void throttle_connectivity_check();
// Starts one probe without throttling, on the runtime; nobody waits for it.
void start_connectivity_probe();
// One probe of `address`, run to its end on the calling thread.
void probe_relay(const std::string& address);
// Arms the watch loop on the runtime's timers; forever.
void watch_connectivity();

namespace testing {
// Back to the start: online, no probe time. Probes still running may finish later.
void reset();
}  // namespace testing

}  // namespace lumova::connectivity
