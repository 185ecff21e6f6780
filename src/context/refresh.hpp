#pragma once
// When the company sites are read: at once on request, later and only while the user is idle
// when the program decides, never twice at the same time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/event_sink.hpp"

namespace lumova::context {

// The delayed refresh's timing; tests shorten it.
struct RefreshTiming {
    std::chrono::steady_clock::duration first_wait = std::chrono::seconds(900);
    std::chrono::steady_clock::duration idle_after = std::chrono::seconds(120);
    std::chrono::steady_clock::duration recheck = std::chrono::seconds(30);
};
RefreshTiming& refresh_timing();

// What the refresh needs of the layers above it; src/lib builds it once per app.
struct RefreshHooks {
    // The profile's site list as typed, read from the settings now.
    std::function<std::vector<std::string>()> profile_sites;
    // Runs the reading of these sites as a detached task (the reading task ends the reading
    // state and emits `context-changed` itself).
    std::function<void(std::vector<std::string>)> start_reading;
    std::shared_ptr<util::EventSink> events;
};

// Stores the current monotonic time as the user's last activity. Cheap; any thread.
void note_user_activity();
// Asks for a reading once the user has been idle a while (one delayed task at a time); the
// waiting task keeps `hooks` until it fires.
void schedule_context_refresh(std::shared_ptr<const RefreshHooks> hooks);
// Starts a reading now, or deletes the sheet when the profile lists no site. Returns at once.
void refresh_site_context(const RefreshHooks& hooks);

// Emits `context-changed` (null) to every window; no sink: nothing.
void emit_context_changed(util::EventSink* events);

// For tests: forget the noted activity.
void reset_user_activity();

}  // namespace lumova::context
