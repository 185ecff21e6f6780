// Which events of the tray icon open the main window.
#include <gtest/gtest.h>

#include "tray/tray.hpp"

namespace {

using E = lumova::tray::TrayIconEvent;

// Each row after the first differs from it in exactly one field, so a failing row names the field
// that the function ignores: state, button or kind.
TEST(TrayIcon, OnlyAReleasedLeftClickOpensTheMainWindow) {
    const struct {
        E event;
        bool opens;
    } cases[] = {
        {{E::Kind::Click, E::Button::Left, E::State::Up}, true},
        {{E::Kind::Click, E::Button::Left, E::State::Down}, false},
        {{E::Kind::Click, E::Button::Right, E::State::Up}, false},
        {{E::Kind::Click, E::Button::Middle, E::State::Up}, false},
        {{E::Kind::DoubleClick, E::Button::Left, E::State::Up}, false},
        {{E::Kind::Enter, E::Button::Left, E::State::Up}, false},
        {{E::Kind::Move, E::Button::Left, E::State::Up}, false},
        {{E::Kind::Leave, E::Button::Left, E::State::Up}, false},
    };
    // The three casts run together in the failure text, so its digits read as kind, button and
    // state, in that order.
    for (const auto& c : cases)
        EXPECT_EQ(lumova::tray::tray_icon_event_opens_main(c.event), c.opens)
            << static_cast<int>(c.event.kind) << static_cast<int>(c.event.button)
            << static_cast<int>(c.event.state);
}

}  // namespace
