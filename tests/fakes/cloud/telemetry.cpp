/*
 * Accepts posted events and diagnostics, each recorded before the answer, so a test sees a post
 * while its reply is still held. Only the events route can hold, for at most 30 seconds.
 */
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"

namespace lumova::fakes {

void install_telemetry_routes(FakeCloud& cloud) {
    cloud.server().Post(
        "/v1/events", [&cloud](const httplib::Request& req, httplib::Response& res) {
            cloud.record(req);
            // A black hole: hold the answer this long (bounded by the test's own value).
            int hold = cloud.get_int("events.hold_ms", 0);
            if (hold > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(hold, 30'000)));
            // Read after the hold, so a status set meanwhile still counts.
            res.status = cloud.get_int("events.status", 200);
            res.set_content("{}", "application/json");
        });
    cloud.server().Post("/v1/diagnostics",
                        [&cloud](const httplib::Request& req, httplib::Response& res) {
                            cloud.record(req);
                            res.status = cloud.get_int("diagnostics.status", 200);
                        });
}

}  // namespace lumova::fakes
