/*
 * Checks that load_writer_context gathers the saved settings profile, the stored company sheet and
 * the learned vocabulary into one WriterContext. The tests write through the real settings and
 * context functions and then load, so saving must come before loading. The environment variables
 * set by the fixture are shared by the whole process.
 */
#include "skills/writer_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "settings/settings.hpp"

namespace lumova::skills {
namespace {

// Each test gets its own data directory through XDG_DATA_HOME.
class WriterContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("lumova-writer-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        // Must run before a test saves or loads anything, so that its files go to the new
        // directory.
        setenv("XDG_DATA_HOME", dir_.c_str(), 1);
        unsetenv("LUMOVA_API_URL");
        unsetenv("LUMOVA_API_TOKEN");
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed deletion without throwing from the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
};

TEST_F(WriterContextTest, EmptyWithoutFiles) {
    WriterContext w = load_writer_context();
    EXPECT_EQ(w, WriterContext{});
}

TEST_F(WriterContextTest, ProfileSheetAndVocabulary) {
    settings::Settings s = settings::default_settings();
    s.profile.name = "Jean Dupont";
    s.profile.company = "Acme";
    s.profile.job = "comptable";
    s.profile.signature = "Jean\nAcme";
    s.profile.register_ = settings::Register::Vous;
    ASSERT_TRUE(settings::save_settings(s));
    context::Sheet sheet{"Acme vend des logiciels.", 3, 1, {"acme.fr"}, {"Acme", "TVA"}};
    ASSERT_TRUE(context::store_sheet(sheet));
    // Zorglub is not in the sheet, so it can reach the list only by being learned; learned words
    // follow those of the sheet.
    for (int i = 0; i < 3; ++i) context::learn_vocabulary("Réunion avec Zorglub demain.");

    WriterContext w = load_writer_context();
    EXPECT_EQ(w.name, "Jean Dupont");
    EXPECT_EQ(w.company, "Acme");
    EXPECT_EQ(w.job, "comptable");
    EXPECT_EQ(w.signature, "Jean\nAcme");
    EXPECT_EQ(w.sheet_text, "Acme vend des logiciels.");
    EXPECT_EQ(w.vocabulary, (std::vector<std::string>{"Acme", "TVA", "Zorglub"}));
    EXPECT_EQ(w.register_word, "vouvoiement");
    EXPECT_EQ(context::current_vocabulary(), w.vocabulary);

    s.profile.register_ = settings::Register::Tu;
    ASSERT_TRUE(settings::save_settings(s));
    EXPECT_EQ(load_writer_context().register_word, "tutoiement");
    // Auto gives no register word at all, rather than a default one.
    s.profile.register_ = settings::Register::Auto;
    ASSERT_TRUE(settings::save_settings(s));
    EXPECT_EQ(load_writer_context().register_word, std::nullopt);
}

}  // namespace
}  // namespace lumova::skills
