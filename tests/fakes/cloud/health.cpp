/*
 * Answers GET /health with a scripted delay and status, recording the request before the delay so
 * a test can see it while the client still waits.
 */
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"

namespace lumova::fakes {

void install_health_routes(FakeCloud& cloud) {
    cloud.server().Get("/health", [&cloud](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        int delay = cloud.get_int("health.delay_ms", 0);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        res.status = cloud.get_int("health.status", 200);
        res.set_content(R"({"status":"ok"})", "application/json");
    });
}

}  // namespace lumova::fakes
