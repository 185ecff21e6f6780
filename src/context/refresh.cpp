#include "context/refresh.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "context/reading_state.hpp"
#include "context/store.hpp"
#include "util/clock.hpp"
#include "util/page_names.hpp"
#include "util/runtime.hpp"

namespace lumova::context {
namespace {

std::mutex activity_mutex;
std::optional<std::chrono::steady_clock::time_point> last_user_activity;  // under activity_mutex

std::atomic<bool> refresh_scheduled{false};

std::mutex services_mutex;
RefreshServices services;  // under services_mutex

RefreshServices current_services() {
    std::lock_guard lock(services_mutex);
    return services;
}

bool user_idle() {
    const auto now = util::clock().monotonic();
    std::lock_guard lock(activity_mutex);
    if (!last_user_activity) return true;
    if (*last_user_activity > now) return false;
    return now - *last_user_activity >= refresh_timing().idle_after;
}

void check_idle_then_refresh() {
    if (!user_idle()) {
        util::run_after(refresh_timing().recheck, check_idle_then_refresh);
        return;
    }
    refresh_scheduled.store(false);
    refresh_site_context();
}

}  // namespace

RefreshTiming& refresh_timing() {
    static RefreshTiming timing;
    return timing;
}

void set_refresh_services(RefreshServices s) {
    std::lock_guard lock(services_mutex);
    services = std::move(s);
}

void note_user_activity() {
    const auto now = util::clock().monotonic();
    std::lock_guard lock(activity_mutex);
    last_user_activity = now;
}

void reset_user_activity() {
    std::lock_guard lock(activity_mutex);
    last_user_activity.reset();
}

void emit_context_changed() {
    auto s = current_services();
    if (!s.events) return;
    try {
        s.events->emit(util::names::context_changed, nullptr);
    } catch (...) {
        // A failed emission is not the reading's concern.
    }
}

void schedule_context_refresh() {
    auto s = current_services();
    const auto sites = s.profile_sites ? s.profile_sites() : std::vector<std::string>{};
    if (sites.empty()) {
        refresh_site_context();
        return;
    }
    if (refresh_scheduled.exchange(true)) return;  // the waiting task reads the sites it finds
    util::run_after(refresh_timing().first_wait, check_idle_then_refresh);
}

void refresh_site_context() {
    auto s = current_services();
    auto sites = s.profile_sites ? s.profile_sites() : std::vector<std::string>{};
    if (sites.empty()) {
        (void)delete_sheet();  // `learned` stays; a failed save changes nothing else
        clear_context_error();
        emit_context_changed();
        return;
    }
    if (!begin_context_reading()) return;
    clear_context_error();
    emit_context_changed();
    if (!s.start_reading) {
        end_context_reading();
        return;
    }
    s.start_reading(std::move(sites));
}

}  // namespace lumova::context
