#pragma once
// The events to the bar's page, held until the page listens. Apart from the bar's window so that
// its placement can tell the page about the window without reaching back into the bar.
#include <string>

#include "shell/app.hpp"

namespace lumova::os {

// An event to the bar's page. Until the page says it listens it is held (at most 64, the oldest
// dropped first), so that nothing sent before the page loaded is lost or delivered twice.
void emit_to_bar(const shell::App& app, std::string event, shell::Json payload);
// The page listens: the events held for it go out in order, once; later calls do nothing.
void release_bar_events(const shell::App& app);
// Whether the page said it listens.
bool popup_page_listens();

namespace testing {
// Nothing held, and the page not listening again.
void reset_bar_events();
}  // namespace testing

}  // namespace lumova::os
