// The bar's, the guide's and the insertion's commands through the table, in a home of the test's
// own, with the recorder as the desktop's opener.
#include <gtest/gtest.h>

#include <cmath>

#include "commands/support.hpp"
#include "i18n/language.hpp"
#include "i18n/practice.hpp"
#include "i18n/translate.hpp"
#include "i18n/ui_language_guard.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"

namespace st = lumova::settings;
namespace fs = std::filesystem;
namespace os = lumova::os;
using lumova::test::call;
using lumova::test::has_line;
using lumova::test::Json;
using lumova::test::Recorder;
using lumova::test::table_dispatcher;
using lumova::test::TempHome;

namespace {

// Two results are nested here: an empty outer one becomes the error "non traitée", and a present
// one is unwrapped to the command's own answer. Tests therefore handle a single value, which is
// either the answer's JSON or an error text.
lumova::commands::CommandResult run(const std::string& name, Json args = Json::object()) {
    auto r = call(table_dispatcher(), name, std::move(args));
    if (!r) return std::unexpected("non traitée");
    return *r;
}

// The parent folder is created first because opening a stream does not create it. The stream is a
// temporary, closed at the end of the statement, so the whole record is in the file before the
// next command runs.
void write_record(const TempHome& home, const Json& record) {
    fs::create_directories(home.settings_file().parent_path());
    std::ofstream(home.settings_file()) << Json{{"settings", record}}.dump();
}

class BarCommands : public ::testing::Test {
protected:
    // The popup state belongs to the process rather than to the fixture, so without this reset a
    // bar height recorded by one test would still be there in the next.
    void SetUp() override { os::testing::reset_popup_state(); }
    TempHome home_;
};

TEST_F(BarCommands, ConstantAndStateReadingAnswers) {
    EXPECT_EQ(run("bar_glass"), Json(false));
    EXPECT_EQ(run("welcome_shown"), Json(false));
    EXPECT_EQ(run("guide_step"), Json(nullptr));
    EXPECT_EQ(run("hide_toast"), Json(nullptr));
    EXPECT_EQ(run("finish_guide"), Json(nullptr));
}

TEST_F(BarCommands, SkipGuideWhoseSaveFailsAnswersTheErrorAndChangesNothing) {
    write_record(home_, {{"onboarded", false}});
    // The file's folder made a file: the save cannot happen.
    const auto folder = home_.settings_file().parent_path();
    // The folder goes first so that a plain file can take its name. A path that runs through a
    // plain file cannot be opened or created, whatever the permissions.
    fs::remove_all(folder);
    std::ofstream(folder) << "pas un dossier";
    auto r = run("skip_guide");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(run("guide_step"), Json(nullptr));
    fs::remove(folder);
}

TEST_F(BarCommands, SkipAndRestartTheGuide) {
    // Starting from false makes the true read after `skip_guide` a change made by that command.
    // The restart must then bring false back and also move the step from null to "select".
    write_record(home_, {{"onboarded", false}});
    ASSERT_EQ(run("skip_guide"), Json(nullptr));
    EXPECT_TRUE(home_.stored()["onboarded"].get<bool>());
    ASSERT_EQ(run("restart_guide"), Json(nullptr));
    EXPECT_FALSE(home_.stored()["onboarded"].get<bool>());
    EXPECT_EQ(run("guide_step"), Json("select"));
}

TEST_F(BarCommands, SetShortcutAcceptsOnlyTheCurrentOne) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    write_record(home_, {{"shortcut", "Alt+K"}, {"dictationShortcut", "Alt+M"}});
    // The comparison is exact: "Alt+K" passes, while "alt+k" is refused as a different shortcut.
    // The dictation's shortcut has a message of its own, so it must be recognised before the
    // general refusal.
    const struct {
        const char* text;
        const char* error;  // none: accepted
    } cases[] = {
        {"Alt+K", nullptr},
        {"Alt+M", "Ce raccourci sert déjà à la dictée."},
        {"alt+k", "Sous Linux, le raccourci se modifie dans les réglages du bureau."},
        {"", "Sous Linux, le raccourci se modifie dans les réglages du bureau."},
    };
    for (const auto& c : cases) {
        auto r = run("set_shortcut", {{"shortcut", c.text}});
        if (!c.error) {
            EXPECT_EQ(r, Json(nullptr)) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST_F(BarCommands, ResizeBarHoldsTheHeightWithinBounds) {
    // The bounds are 0 and 16384: -5 is raised to 0 and 1e308 lowered to 16384, while 120.5 lies
    // between them and keeps its fraction.
    const struct {
        double height;
        double recorded;
    } cases[] = {{120.5, 120.5}, {-5, 0}, {1e308, 16384}};
    for (const auto& c : cases) {
        ASSERT_EQ(run("resize_bar", {{"height", c.height}}), Json(nullptr));
        EXPECT_EQ(os::last_bar_height(), std::optional<double>(c.recorded)) << c.height;
    }
    // A height that is not a number is ignored.
    ASSERT_EQ(run("resize_bar", {{"height", std::nan("")}}), Json(nullptr));
    // 16384 was left by the last row of the table, so finding it again shows that the call
    // recorded nothing new.
    EXPECT_EQ(os::last_bar_height(), std::optional<double>(16384));
}

TEST_F(BarCommands, OpenPracticeWritesTheLetterOfTheUiLanguageAndOpensIt) {
    Recorder rec(home_.root, {"xdg-open"});
    for (const char* code : {"fr", "en"}) {
        lumova::i18n::testing::UiLanguageGuard language(code);
        ASSERT_EQ(run("open_practice"), Json(nullptr)) << code;
        // The file's name is the translated title, so it has to be computed while this round's
        // language guard is alive.
        const auto file = home_.root / "cache" / "io.lumova.desktop" /
                          (std::string(lumova::i18n::translate("Essai lumova")) + ".txt");
        EXPECT_EQ(lumova::test::slurp(file), lumova::i18n::practice_letter(code)) << code;
        // One recorder serves both rounds and keeps the earlier call, so the English round asks
        // for two records and looks at the last.
        auto records = rec.records(std::string(code) == "fr" ? 1 : 2);
        ASSERT_FALSE(records.empty());
        EXPECT_TRUE(has_line(records.back(), "arg " + file.string())) << code;
    }
    // If both letters were the same text, the comparisons in the loop could not tell which
    // language had been written.
    EXPECT_NE(lumova::i18n::practice_letter("fr"), lumova::i18n::practice_letter("en"));
}

TEST_F(BarCommands, OpenPracticeAnswersTheFileSystemsError) {
    Recorder rec(home_.root, {"xdg-open"});
    fs::create_directories(home_.root / "cache");
    // A plain file takes the name of the folder the letter is written into, so the letter cannot
    // be created.
    std::ofstream(home_.root / "cache" / "io.lumova.desktop") << "un fichier";
    auto r = run("open_practice");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST_F(BarCommands, InsertionArgumentsAreCheckedBeforeAnything) {
    // Each of the three calls spoils a different argument: here `keepInClipboard` is absent, next
    // `follow` holds nothing but an id, and last the key has the type "souris".
    auto missing = run("insert_result", {{"text", "x"}});
    ASSERT_FALSE(missing);
    auto follow =
        run("insert_result", {{"text", "x"}, {"keepInClipboard", true}, {"follow", {{"id", 3}}}});
    ASSERT_FALSE(follow);
    auto key = run("follow_dismiss", {{"key", {{"type", "souris"}}}});
    ASSERT_FALSE(key);
}

}  // namespace
