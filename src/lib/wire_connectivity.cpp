/*
 * Builds closures that find the connectivity object through a weak link to the App, looking it up
 * afresh at each call instead of keeping it. The reporting runs the other way, from that object to
 * the windows and the error record. As the App owns the object, a strong link back would keep both
 * alive for good.
 */
#include "lib/wire_connectivity.hpp"

#include "lib/wire_engine.hpp"
#include "lib/wire_telemetry.hpp"

namespace lumova::lib {

namespace {

// Null covers both the shell being gone and no object being managed; callers need not tell them
// apart.
std::shared_ptr<connectivity::Connectivity> managed(const std::weak_ptr<shell::AppImpl>& weak) {
    auto impl = weak.lock();
    return impl ? shell::App(impl).state<connectivity::Connectivity>() : nullptr;
}

}  // namespace

connectivity::Reporting connectivity_reporting(const shell::App& app) {
    connectivity::Reporting r;
    r.events = app_event_sink(app);
    r.record_error_event = [weak = std::weak_ptr<shell::AppImpl>(app.impl())](
                               const std::string& area, const std::string& detail) {
        if (auto impl = weak.lock()) record_error_event(shell::App(impl), area, detail);
    };
    return r;
}

std::function<bool()> offline_check(const shell::App& app) {
    return [weak = std::weak_ptr<shell::AppImpl>(app.impl())] {
        auto conn = managed(weak);
        return conn && conn->is_offline();
    };
}

std::function<void()> connectivity_probe(const shell::App& app) {
    return [weak = std::weak_ptr<shell::AppImpl>(app.impl())] {
        if (auto conn = managed(weak)) conn->start_connectivity_probe();
    };
}

}  // namespace lumova::lib
