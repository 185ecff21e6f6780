// The bar's pure rules: the card of each mode, the window's size and place, the summon payload.
#include <gtest/gtest.h>

#include <cmath>

#include "os/placement.hpp"
#include "os/popup.hpp"
#include "os/summon.hpp"

namespace os = lumova::os;

namespace {

// A Dictation card takes the last height when one is given: 131.5 replaces its default of 80. A
// Toast given the same 131.5 keeps its 204, so a remembered height must not leak into the other
// modes. Both toasts draw a card lower than the height they report, 64 and 68 inside 204.
TEST(PopupMode, SizeFocusAndRaiseOfEachMode) {
    const struct {
        os::PopupMode mode;
        std::optional<double> last_height;
        double width, height;
        bool focusable, raised;
        double drawn_height;  // 0: the card's height is the mode's
    } cases[] = {
        {os::PopupMode::Summon, std::nullopt, 600, 82, true, true, 0},
        {os::PopupMode::Dictation, std::nullopt, 600, 80, true, false, 0},
        {os::PopupMode::Dictation, 131.5, 600, 131.5, true, false, 0},
        {os::PopupMode::Toast, 131.5, 440, 204, false, false, 64},
        {os::PopupMode::Guide, std::nullopt, 600, 170, false, false, 0},
        {os::PopupMode::Welcome, std::nullopt, 600, 170, true, true, 0},
        {os::PopupMode::FollowUpToast, std::nullopt, 440, 204, true, true, 68},
    };
    for (const auto& c : cases) {
        const auto card = os::popup_mode_card(c.mode, c.last_height);
        // The mode is printed as its number, so a failing row can be told from its neighbours.
        const int m = static_cast<int>(c.mode);
        EXPECT_EQ(card.width, c.width) << m;
        EXPECT_EQ(card.height, c.height) << m;
        EXPECT_EQ(card.drawn_height, c.drawn_height) << m;
        EXPECT_EQ(card.focusable, c.focusable) << m;
        EXPECT_EQ(card.raised, c.raised) << m;
    }
    // The numeric values are pinned too: reordering the modes fails here, and 255 stays clear of
    // the last mode's 5.
    EXPECT_EQ(static_cast<int>(os::PopupMode::FollowUpToast), 5);
    EXPECT_EQ(os::no_popup_mode, 255);
}

// The window is the reserved area plus 16 on each side: 600 + 32 = 632 wide and 560 + 32 = 592
// high. The card is centred across it and rests on the bottom of the reserved area, so a 440x204
// card starts at x = (632 - 440) / 2 = 96 and y = 16 + 560 - 204 = 372.
TEST(PopupPlacement, InputRectOfTheCardInsideTheWindow) {
    const struct {
        double w, h, reserved;
        lumova::shell::MonitorRect rect;
        lumova::shell::Size window;
    } cases[] = {
        {600, 82, 560, {16, 494, 600, 82}, {632, 592}},
        {440, 204, 560, {96, 372, 440, 204}, {632, 592}},
        {600, 700, 700, {16, 16, 600, 700}, {632, 732}},
        {600, 300, 700, {16, 416, 600, 300}, {632, 732}},  // a later smaller card keeps the window
        {599.5, 80.2, 560, {16, 495, 600, 81}, {632, 592}},  // truncated place, rounded-up size
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::bar_input_rect(c.w, c.h, c.reserved), c.rect) << c.w << "x" << c.h;
        // The window's size depends on the reserved height alone, so cards of different sizes can
        // share one window.
        EXPECT_EQ(os::bar_window_size(c.reserved), c.window) << c.reserved;
    }
}

// Window, dock and the 16 gap are logical lengths, multiplied by the scale before they are taken
// from the physical work area. At scale 2 with a dock of 86, the window is 592 * 2 = 1184 high and
// the lift is (86 + 16) * 2 = 204. At 1.25 it is 632 * 1.25 = 790 wide, which leaves (1280 - 790)
// / 2 = 245 on the left.
TEST(PopupPlacement, BottomCentreAboveTheDockOnTheWorkArea) {
    const struct {
        lumova::shell::MonitorRect area;
        double scale, reserved, dock;
        lumova::shell::Point at;
    } cases[] = {
        {{0, 0, 1920, 1040}, 1, 560, 0, {644, 1040 - 592 - 16}},
        {{0, 0, 1920, 1040}, 1, 560, 86, {644, 1040 - 592 - 102}},
        {{0, 0, 3840, 2080}, 2, 560, 86, {1288, 2080 - 1184 - 204}},
        {{1920, 30, 1280, 990}, 1.25, 560, 0, {1920 + 245, 30 + 990 - 740 - 20}},
        {{0, 100, 1024, 400}, 1, 560, 0, {196, 100}},  // shorter than the window: its top
    };
    for (const auto& c : cases) {
        os::PhysicalMonitor m{c.area, c.area, c.scale};
        EXPECT_EQ(os::bar_physical_position(m, c.reserved, c.dock), c.at) << c.scale;
    }
}

// The window sized and placed on work areas of every height: the card, drawn at the window's
// bottom, lies whole inside the work area whenever the work area can hold it.
TEST(PopupPlacement, TheCardStaysInsideAWorkAreaLowerThanTheWindow) {
    // The reserved height is 560 cut down to the room left, but never below the card. At scale 2 a
    // height of 1080 gives 540 logical, less 32 for the margins and 16 for the gap: 492, or 422
    // with a dock of 70. A card of 500 exceeds 492 and so gets 500; on the 40 high strip the room
    // is negative and the card's 30 stands.
    const struct {
        const char* what;
        lumova::shell::MonitorRect area;
        double scale, card, dock;
        double reserved;
    } cases[] = {
        {"full HD", {0, 0, 1920, 1040}, 1, 82, 0, 560},
        {"full HD at scale 2", {0, 0, 1920, 1080}, 2, 82, 0, 492},
        {"and a dock lifting the window", {0, 0, 1920, 1080}, 2, 82, 70, 422},
        {"a top panel", {0, 54, 1920, 1026}, 2, 82, 0, 465},
        {"a tall card", {0, 0, 1920, 1080}, 2, 480, 0, 492},
        {"a card taller than the room", {0, 0, 1920, 1080}, 2, 500, 0, 500},
        {"a strip of a screen", {0, 0, 1280, 40}, 1, 30, 0, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const os::PhysicalMonitor m{c.area, c.area, c.scale};
        const double reserved = os::bar_reserved_height(c.card, m, c.dock);
        EXPECT_EQ(reserved, c.reserved);
        // The computed height feeds both calls, as the window's place and the card's place inside
        // it agree only for the same reserved height.
        const auto at = os::bar_physical_position(m, reserved, c.dock);
        const auto card = os::bar_input_rect(600, c.card, reserved);
        // The card's rectangle is logical and relative to the window, so it is scaled before being
        // added to the physical position.
        const double top = at.y + card.y * c.scale, bottom = top + card.height * c.scale;
        // The card needs its height plus both 16 margins in logical units. The 500 card passes
        // with 532 against 540, while the strip needs 62 of its 40 and is left out.
        if (c.card + 2 * 16 <= c.area.height / c.scale) {
            EXPECT_GE(top, c.area.y);
            EXPECT_LE(bottom, c.area.y + c.area.height);
        }
        // This holds even for the strip, where the window is taller than the work area: its top is
        // held at the area's top and the excess goes below.
        EXPECT_GE(at.y, c.area.y);
    }
    // No monitor known: the least height as it is.
    EXPECT_EQ(os::bar_reserved_height(82, std::nullopt, 0), 560);
    // With no monitor to limit it, a card above 560 sets the reserved height itself.
    EXPECT_EQ(os::bar_reserved_height(700, std::nullopt, 0), 700);
}

// Converting an out-of-range or NaN double to an int is undefined in C++, so the value is bounded
// first. NaN fails every ordered comparison and needs its own answer, 0; fractions are cut towards
// zero.
TEST(PopupPlacement, ClampedToThe32BitRange) {
    EXPECT_EQ(os::clamp_to_int32(std::nan("")), 0);
    EXPECT_EQ(os::clamp_to_int32(1e308), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int literal before the minus is
    // applied.
    EXPECT_EQ(os::clamp_to_int32(-1e308), -2147483647 - 1);
    EXPECT_EQ(os::clamp_to_int32(-5.9), -5);
    // The rectangle goes through the same bound, so a huge card height saturates instead of
    // wrapping.
    EXPECT_EQ(os::bar_input_rect(600, 1e308, 560).height, 2147483647);
}

// For a bottom dock that is not fixed, the height is the icon size plus 22: 64 gives 86 and 40
// gives 62. A missing or unreadable size gives 70, the result for 48. Another side, a fixed dock,
// an unquoted position or no usable lines give 0, so the bar is not lifted.
TEST(DockHeight, FromTheSettingsOutput) {
    const std::string p = "org.gnome.shell.extensions.dash-to-dock ";
    const struct {
        std::string output;
        double height;
    } cases[] = {
        {p + "dock-position 'BOTTOM'\n" + p + "dock-fixed false\n" + p + "dash-max-icon-size 64\n",
         86},
        {p + "dock-position 'BOTTOM'   \n" + p + "dock-fixed false\n" + p + "dash-max-icon-size 40",
         62},
        {p + "dock-position BOTTOM\n" + p + "dock-fixed false\n" + p + "dash-max-icon-size 64\n",
         0},
        {p + "dock-position 'LEFT'\n" + p + "dock-fixed false\n" + p + "dash-max-icon-size 64\n",
         0},
        {p + "dock-position 'BOTTOM'\n" + p + "dock-fixed true\n" + p + "dash-max-icon-size 64\n",
         0},
        {p + "dock-position 'BOTTOM'\n" + p + "dock-fixed false\n", 70},
        {p + "dock-position 'BOTTOM'\n" + p + "dock-fixed false\n" + p + "dash-max-icon-size\n",
         70},
        {p + "dock-position 'BOTTOM'\n" + p + "dock-fixed false\n" + p + "dash-max-icon-size x\n",
         70},
        // Other schemas, a key without a value, a later duplicate: skipped or ignored.
        {"org.gnome.other dock-position 'LEFT'\n" + p + "dock-fixed\n" + p +
             "dock-position 'BOTTOM'\n" + p + "dock-position 'LEFT'\n" + p + "dock-fixed false\n" +
             p + "dash-max-icon-size 32\n",
         54},
        {"", 0},
        {"gsettings: No such schema\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::dock_height_from_settings(c.output), c.height) << c.output;
}

// A probe matches when a monitor's physical rectangle divided by some scale factor lands on it,
// within a small tolerance. For the second monitor at 1.25, 2560 / 1.25 = 2048 and 1440 / 1.25 =
// 1152. An x of 2564 is 4 away from 2560 and finds nothing.
TEST(ProbeMonitor, MatchedAtEachScaleFactor) {
    using R = lumova::shell::MonitorRect;
    // Both carry scale 1, yet probes at 1.25 and 2 still match: the factor is tried out, not read
    // from the monitor.
    const std::vector<os::PhysicalMonitor> two = {
        {R{0, 0, 2560, 1440}, R{0, 0, 2560, 1400}, 1},
        {R{2560, 0, 2560, 1440}, R{2560, 0, 2560, 1400}, 1},
    };
    const struct {
        os::ScreenRect probe;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {{2048, 0, 2048, 1152}, 1},  // the second monitor's logical rectangle at 1.25
        {{2561, 1, 2560, 1440}, 1},  // within 2 px at 1
        {{2564, 0, 2560, 1440}, std::nullopt},
        {{0, 0, 1280, 720}, 0},  // at 2
        {{0, 0, 999, 999}, 0},   // position only: the first candidate
        {{9000, 0, 10, 10}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::match_probe_monitor(c.probe, two), c.chosen) << c.probe.x;
    // Two candidates at the same place: the one whose size matches too.
    const std::vector<os::PhysicalMonitor> mirrored = {
        {R{0, 0, 1920, 1080}, R{0, 0, 1920, 1080}, 1},
        {R{0, 0, 2560, 1440}, R{0, 0, 2560, 1440}, 1},
    };
    // Both origins are 0 at any factor, so position cannot decide. At 1.25 the second gives
    // 2048x1152 and the first 1536x864, hence index 1 although the first comes earlier.
    EXPECT_EQ(os::match_probe_monitor({0, 0, 2048, 1152}, mirrored), std::optional<std::size_t>(1));
}

// Origins are scaled along with sizes, so x = 960 becomes 1920.
TEST(PhysicalMonitor, LogicalTimesTheScale) {
    lumova::shell::MonitorInfo m;
    m.geometry = {960, 0, 960, 540};
    // Differs from the geometry in height, so mixing up the two rectangles shows as 1040 against
    // 1080.
    m.work_area = {960, 0, 960, 520};
    m.scale_factor = 2;
    const auto p = os::physical_monitor(m);
    EXPECT_EQ(p.geometry, (lumova::shell::MonitorRect{1920, 0, 1920, 1080}));
    EXPECT_EQ(p.work_area, (lumova::shell::MonitorRect{1920, 0, 1920, 1040}));
    EXPECT_EQ(p.scale, 2);
}

TEST(SummonPayload, CompactKeysInOrder) {
    // Unset values are written as null rather than left out, so every key is present even in an
    // empty payload.
    EXPECT_EQ(os::summon_payload_json({}),
              R"({"text":null,"html":null,"canInsert":false,"missingPermission":null,)"
              R"("guided":false,"app":null,"entry":null,"inFileManager":false,"origin":null})");
    os::SummonPayload full;
    // Quotes, newline and tab come out escaped, while accented letters stay as plain UTF-8.
    full.text = "Il a dit \"bonjour\"\n\tà l’équipe";
    full.html = "<b>x</b>";
    full.can_insert = true;
    full.missing_permission = "clavier";
    full.guided = true;
    full.app = "éditeur";
    // This text is already JSON and is inserted as it stands; quoting it would turn the object
    // into a string.
    full.entry_json = R"({"source":"selection","files":[],"folder":null})";
    full.in_file_manager = true;
    // The detail holds a single backslash, which the JSON doubles.
    full.origin = os::SummonOrigin{"site", "Lien", "d\\x"};
    EXPECT_EQ(os::summon_payload_json(full),
              "{\"text\":\"Il a dit \\\"bonjour\\\"\\n\\tà l’équipe\",\"html\":\"<b>x</b>\","
              "\"canInsert\":true,\"missingPermission\":\"clavier\",\"guided\":true,"
              "\"app\":\"éditeur\",\"entry\":{\"source\":\"selection\",\"files\":[],"
              "\"folder\":null},\"inFileManager\":true,\"origin\":{\"kind\":\"site\","
              "\"label\":\"Lien\",\"detail\":\"d\\\\x\"}}");
    // Invalid UTF-8 cannot reach the page as it is.
    os::SummonPayload bad;
    bad.text = std::string("a\xff", 2);
    // The byte 0xff is replaced by U+FFFD, three bytes in UTF-8. The prefix is therefore 9 bytes
    // up to the opening quote, then 1 + 3 for the text and 2 for the closing quote and comma: 15.
    EXPECT_EQ(os::summon_payload_json(bad).substr(0, 15), "{\"text\":\"a\xef\xbf\xbd\",");
}

}  // namespace
