// The bar's pure rules: the card of each mode, the window's size and place, the summon payload.
#include <gtest/gtest.h>

#include "os/popup.hpp"
#include "os/summon.hpp"

namespace os = lumova::os;

namespace {

TEST(PopupMode, SizeFocusAndRaiseOfEachMode) {
    const struct {
        os::PopupMode mode;
        std::optional<double> last_height;
        double width, height;
        bool focusable, raised;
    } cases[] = {
        {os::PopupMode::Summon, std::nullopt, 600, 82, true, true},
        {os::PopupMode::Dictation, std::nullopt, 600, 80, true, false},
        {os::PopupMode::Dictation, 131.5, 600, 131.5, true, false},
        {os::PopupMode::Toast, 131.5, 440, 204, false, false},
        {os::PopupMode::Guide, std::nullopt, 600, 170, false, false},
        {os::PopupMode::Welcome, std::nullopt, 600, 170, true, true},
        {os::PopupMode::FollowUpToast, std::nullopt, 440, 204, true, true},
    };
    for (const auto& c : cases) {
        const auto card = os::popup_mode_card(c.mode, c.last_height);
        const int m = static_cast<int>(c.mode);
        EXPECT_EQ(card.width, c.width) << m;
        EXPECT_EQ(card.height, c.height) << m;
        EXPECT_EQ(card.focusable, c.focusable) << m;
        EXPECT_EQ(card.raised, c.raised) << m;
    }
    EXPECT_EQ(static_cast<int>(os::PopupMode::FollowUpToast), 5);
    EXPECT_EQ(os::no_popup_mode, 255);
}

TEST(PopupPlacement, BottomCentreOfTheWorkAreaWithTheCardAsInputRegion) {
    const lumova::shell::MonitorRect area{1920, 0, 1280, 1000};
    auto p = os::popup_placement(600, 82, area);
    EXPECT_EQ(p.window, (lumova::shell::Size{632, 592}));
    ASSERT_TRUE(p.position);
    EXPECT_EQ(*p.position, (lumova::shell::Point{1920 + 324, 1000 - 592}));
    EXPECT_EQ(p.card, (lumova::shell::MonitorRect{16, 494, 600, 82}));

    p = os::popup_placement(440, 204, std::nullopt);
    EXPECT_FALSE(p.position);
    EXPECT_EQ(p.card, (lumova::shell::MonitorRect{96, 372, 440, 204}));

    p = os::popup_placement(600, 700, area);  // taller than the least height
    EXPECT_EQ(p.window, (lumova::shell::Size{632, 732}));
    EXPECT_EQ(p.card.y, 16);
}

TEST(SummonPayload, CompactKeysInOrder) {
    EXPECT_EQ(os::summon_payload_json({}),
              R"({"text":null,"html":null,"canInsert":false,"missingPermission":null,)"
              R"("guided":false,"app":null,"entry":null,"inFileManager":false,"origin":null})");
    os::SummonPayload full;
    full.text = "Il a dit \"bonjour\"\n\tà l’équipe";
    full.html = "<b>x</b>";
    full.can_insert = true;
    full.missing_permission = "clavier";
    full.guided = true;
    full.app = "éditeur";
    full.entry_json = R"({"source":"selection","files":[],"folder":null})";
    full.in_file_manager = true;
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
    EXPECT_EQ(os::summon_payload_json(bad).substr(0, 15), "{\"text\":\"a\xef\xbf\xbd\",");
}

}  // namespace
