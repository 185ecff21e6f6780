#include "detect/weekday_checks.hpp"

#include <gtest/gtest.h>

#include "i18n/language.hpp"

namespace lumova::detect {
namespace {

using namespace std::chrono;

constexpr Date march_2024 = 2024y / March / 5;

// Each case sets the UI language it needs and puts French back.
class UiWeekdayChecks : public ::testing::Test {
protected:
    void TearDown() override { i18n::set_ui_language("fr"); }
};

TEST_F(UiWeekdayChecks, FrenchUi) {
    ASSERT_TRUE(i18n::set_ui_language("fr"));
    auto fixes = check_weekdays("lundi 12 mars", march_2024);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].from, "lundi 12 mars");
    EXPECT_EQ(fixes[0].to, "mardi 12 mars");
    EXPECT_EQ(fixes[0].alternative, "lundi 11 mars");
    EXPECT_EQ(fixes[0].reason, "le 12 mars est un mardi");

    const auto source = check_weekdays("lundi 12 mars", march_2024);
    const auto answer_fixes = check_weekdays("le 12 mars", march_2024);
    const auto mentions = find_dates("le 12 mars", march_2024, "fr");
    auto steps = carry_date_fixes(source, answer_fixes, "lundi 12 mars", march_2024, mentions);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].kind, CarryKind::Carried);
    EXPECT_EQ(steps[0].fix.reason, "le 12 mars est un mardi (ton texte disait « lundi 12 mars »)");
}

TEST_F(UiWeekdayChecks, ReasonInTheUiLanguage) {
    ASSERT_TRUE(i18n::set_ui_language("en"));
    auto fixes = check_weekdays("lundi 12 mars", march_2024);
    ASSERT_EQ(fixes.size(), 1u);
    // The fix keeps the language of the mention; only the reason follows the UI.
    EXPECT_EQ(fixes[0].to, "mardi 12 mars");
    EXPECT_EQ(fixes[0].reason, "12 March is a Tuesday");

    ASSERT_TRUE(i18n::set_ui_language("de"));
    fixes = check_weekdays("Monday 12 March 2024", march_2024);
    ASSERT_EQ(fixes.size(), 1u);
    EXPECT_EQ(fixes[0].to, "Tuesday 12 March 2024");
    EXPECT_EQ(fixes[0].reason, "der 12. März 2024 ist ein Dienstag");
}

}  // namespace
}  // namespace lumova::detect
