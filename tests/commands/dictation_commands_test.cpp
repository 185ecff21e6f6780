// The microphone and dictation rows through the table's dispatcher.
#include "commands/dictation_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/support.hpp"
#include "i18n/language.hpp"
#include "settings/settings.hpp"

namespace st = lumova::settings;
using lumova::test::call;
using lumova::test::Json;
using lumova::test::table_dispatcher;
using lumova::test::TempHome;

namespace {

// Folds two layers of result into one: an empty outer value means the dispatcher did not take the
// call, and it becomes an error, so a row missing from the table fails the comparison instead of
// being dereferenced.
lumova::commands::CommandResult run(const std::string& name, Json args = Json::object()) {
    auto r = call(table_dispatcher(), name, std::move(args));
    if (!r) return std::unexpected("non traitée");
    return *r;
}

// The rows' refusals are compared in French, whatever language an earlier test left in force.
class DictationRows : public ::testing::Test {
protected:
    void SetUp() override { lumova::i18n::set_ui_language("fr"); }
};

TEST_F(DictationRows, MicrophoneAndHoldAreStored) {
    TempHome home;
    EXPECT_EQ(run("set_microphone", {{"microphone", "bluez_input.x"}}), Json(nullptr));
    EXPECT_EQ(st::load_settings().microphone, "bluez_input.x");
    // A null argument clears the stored choice: after the call above left "bluez_input.x", the
    // loaded value is empty again.
    EXPECT_EQ(run("set_microphone", {{"microphone", nullptr}}), Json(nullptr));
    EXPECT_FALSE(st::load_settings().microphone);
    EXPECT_EQ(run("set_dictation_hold", {{"enabled", true}}), Json(nullptr));
    EXPECT_TRUE(st::load_settings().dictation_hold);
}

TEST_F(DictationRows, TheDictationShortcutIsOnlyAccepted) {
    TempHome home;
    const auto s = st::load_settings();
    // Saving first makes sure the file exists with known content, since last_write_time throws on
    // a missing file.
    ASSERT_TRUE(st::save_settings(s));
    const auto before = st::load_settings();
    const auto file = home.settings_file();
    const auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string stored = bytes();
    // Taken after the save above, so that only a write made by the calls under test can change it.
    const auto written = std::filesystem::last_write_time(file);
    struct Case {
        std::string shortcut;
        lumova::commands::CommandResult reply;
    };
    // The shortcut already in force is accepted, the one held by the other setting is refused as
    // taken, and a third is refused with the desktop message. "Ctrl+Alt+P" must therefore differ
    // from both stored shortcuts.
    const Case cases[] = {
        {s.dictation_shortcut, Json(nullptr)},
        {s.shortcut,
         std::unexpected(std::string("Ce raccourci sert déjà à écrire, corriger, demander."))},
        {"Ctrl+Alt+P", std::unexpected(std::string(
                           "Sous Linux, le raccourci se modifie dans les réglages du bureau."))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run("set_dictation_shortcut", {{"shortcut", c.shortcut}}), c.reply);
    EXPECT_EQ(st::load_settings().dictation_shortcut, before.dictation_shortcut);
    // Not even rewritten with the same content.
    EXPECT_EQ(bytes(), stored);
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

TEST_F(DictationRows, FinishWithoutADictationAnswersNull) {
    TempHome home;
    // Stopping when nothing is in progress counts as success, not as an error.
    EXPECT_EQ(run("finish_dictation"), Json(nullptr));
    EXPECT_EQ(run("stop_mic_test"), Json(nullptr));
}

TEST_F(DictationRows, WithoutASoundServer) {
    TempHome home;
    const char* saved = std::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the pointer getenv returned; afterwards the pointer
    // only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/lumova/native", 1);
    // Without a server, listing gives an empty array, while starting a test reports the error.
    EXPECT_EQ(run("list_microphones"), Json::array());
    auto started = run("start_mic_test", {{"microphone", nullptr}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Serveur audio indisponible : PulseAudio server unavailable");
    if (saved)
        ::setenv("PULSE_SERVER", keep.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
