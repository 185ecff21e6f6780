/*
 * Decides when a site reading starts. A delayed request sets a pending flag and waits on a timer
 * that re-arms itself until the user is idle, then clears the flag and takes the same path as an
 * immediate request. That path deletes the sheet when no site is listed; otherwise it claims the
 * reading state, drops the old error, announces the change and passes the sites to the hook.
 */
#include "context/refresh.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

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

bool user_idle() {
    const auto now = util::clock().monotonic();
    std::lock_guard lock(activity_mutex);
    if (!last_user_activity) return true;
    // Another thread may note an activity after `now` was taken and before the lock was held; that
    // counts as active.
    if (*last_user_activity > now) return false;
    return now - *last_user_activity >= refresh_timing().idle_after;
}

void check_idle_then_refresh(std::shared_ptr<const RefreshHooks> hooks) {
    if (!user_idle()) {
        util::run_after(refresh_timing().recheck,
                        [hooks = std::move(hooks)] { check_idle_then_refresh(hooks); });
        return;
    }
    // Cleared before the refresh, so that a request arriving during the reading can schedule
    // another one.
    refresh_scheduled.store(false);
    refresh_site_context(*hooks);
}

std::vector<std::string> profile_sites(const RefreshHooks& hooks) {
    return hooks.profile_sites ? hooks.profile_sites() : std::vector<std::string>{};
}

}  // namespace

RefreshTiming& refresh_timing() {
    static RefreshTiming timing;
    return timing;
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

void emit_context_changed(util::EventSink* events) {
    if (!events) return;
    try {
        events->emit(util::names::context_changed, nullptr);
    } catch (...) {
        // A failed emission is not the reading's concern.
    }
}

void schedule_context_refresh(std::shared_ptr<const RefreshHooks> hooks) {
    // Without sites there is no reading to delay, so the sheet goes at once.
    if (profile_sites(*hooks).empty()) {
        refresh_site_context(*hooks);
        return;
    }
    if (refresh_scheduled.exchange(true)) return;  // the waiting task reads the sites it finds
    util::run_after(refresh_timing().first_wait,
                    [hooks = std::move(hooks)] { check_idle_then_refresh(hooks); });
}

void refresh_site_context(const RefreshHooks& hooks) {
    auto sites = profile_sites(hooks);
    if (sites.empty()) {
        (void)delete_sheet();  // `learned` stays; a failed save changes nothing else
        clear_context_error();
        emit_context_changed(hooks.events.get());
        return;
    }
    // From here the flag is held: until end_context_reading runs, further calls stop at this line.
    if (!begin_context_reading()) return;
    clear_context_error();
    emit_context_changed(hooks.events.get());
    if (!hooks.start_reading) {
        end_context_reading();
        return;
    }
    hooks.start_reading(std::move(sites));
}

}  // namespace lumova::context
