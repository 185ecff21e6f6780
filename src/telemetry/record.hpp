#pragma once
// Recording telemetry events into the queue, best effort: never waits, never fails aloud.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "telemetry/events.hpp"

namespace lumova::telemetry {

// Validates and completes one event and appends its line on the blocking pool. Nothing while
// telemetry is off or before the installation has its date. An absent name is a page view.
void record_event(const std::optional<std::string>& name, Json properties);

// The log line "erreur {etape}/{code}" always; the `erreur` event; and, for the pairs that ask
// for it (the crash pair excepted, started by the set-up step), `start_report` with the pair.
void record_error_event(const std::string& etape, const std::string& code,
                        const std::function<void(const std::string& pair)>& start_report);

// A page view of the main window; the same page again within `page_view_gap` is not recorded.
inline constexpr std::chrono::milliseconds page_view_gap{2000};
void track_page_view(const std::string& page);
// `barre_ouverte` with its entry point.
void track_bar_opened(const std::string& entry_point);

// The once-a-day `jour_actif`.
void track_active_day();

}  // namespace lumova::telemetry
