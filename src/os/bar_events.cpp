/*
 * Events for the popup window's page wait in a queue until the page listens, then go straight out.
 * release_bar_events sets the flag and empties the queue in one hold of the mutex, so an event
 * emitted meanwhile waits and then follows the held ones.
 */
#include "os/bar_events.hpp"

#include <deque>
#include <mutex>

#include "util/page_names.hpp"

namespace lumova::os {

namespace {

constexpr std::size_t held_events_limit = 64;

struct HeldEvent {
    std::string event;
    shell::Json payload;
};
// Held and sent under one lock, so a held event always reaches the page before a later one.
std::mutex listen_mutex;
bool page_listens = false;
std::deque<HeldEvent> held_events;

}  // namespace

void release_bar_events(const shell::App& app) {
    std::lock_guard lock(listen_mutex);
    if (page_listens) return;
    page_listens = true;
    for (auto& held : held_events)
        app.emit_to(util::names::popup_window, std::move(held.event), std::move(held.payload));
    held_events.clear();
}

void emit_to_bar(const shell::App& app, std::string event, shell::Json payload) {
    std::lock_guard lock(listen_mutex);
    if (page_listens) {
        app.emit_to(util::names::popup_window, std::move(event), std::move(payload));
        return;
    }
    // With 64 held, a 65th event pushes out the first, so the queue stays at 64 and keeps the
    // latest.
    if (held_events.size() == held_events_limit) held_events.pop_front();
    held_events.push_back({std::move(event), std::move(payload)});
}

bool popup_page_listens() {
    std::lock_guard lock(listen_mutex);
    return page_listens;
}

void testing::reset_bar_events() {
    std::lock_guard lock(listen_mutex);
    page_listens = false;
    held_events.clear();
}

}  // namespace lumova::os
