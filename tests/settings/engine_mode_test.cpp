// The engine mode read for every telemetry event equals the full load's, through every change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "settings/settings.hpp"
#include "settings/stored_mode.hpp"
#include "settings/token_vault.hpp"

namespace fs = std::filesystem;
namespace st = lumova::settings;

namespace {

// Gives each test a home folder of its own and no token vault, so both ways of reading the mode
// work on nothing but the file the test put there.
class StoredEngineMode : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X in place, so the template must be a writable array.
        char tmpl[] = "/tmp/lumova-engine-mode-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        st::set_token_vault(nullptr);
    }
    void TearDown() override { fs::remove_all(root); }
    // A data folder of its own holding `file` as settings.json (none: no file).
    void use_folder(const std::string& name, const std::optional<std::string>& file) {
        // Each record needs a different folder: the store keeps a file's content for the process,
        // and rewriting one path could show the earlier record.
        const fs::path data = root / name;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (!file) return;
        fs::create_directories(data / "io.lumova.desktop");
        std::ofstream(data / "io.lumova.desktop" / "settings.json") << *file;
    }
    fs::path root;
};

TEST_F(StoredEngineMode, EqualsTheFullLoadForEveryStoredRecord) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
        {"none", std::nullopt},
        {"empty", R"({})"},
        {"local", R"({"settings":{"engineMode":"local"}})"},
        {"remote", R"({"settings":{"engineMode":"remote","onboarded":true}})"},
        {"absent", R"({"settings":{"onboarded":true}})"},
        {"unknown", R"({"settings":{"engineMode":"turbo"}})"},
        {"bad other field", R"({"settings":{"engineMode":"local","onboarded":"oui"}})"},
        {"not an object", R"({"settings":[1,2]})"},
        {"broken file", R"({"settings":{"engineMode":"local")"},
    };
    for (const auto& [name, file] : files) {
        use_folder(name, file);
        // The short read goes first, while the file is still as written; the load may then replace
        // an unreadable record, and the second pair compares both readers on what it left.
        const st::EngineMode mode = st::stored_engine_mode();
        EXPECT_EQ(mode, st::load_settings().engine_mode) << name;
        EXPECT_EQ(st::stored_engine_mode(), st::load_settings().engine_mode) << name << ", again";
    }
}

TEST_F(StoredEngineMode, FollowsEverySave) {
    use_folder("changes", std::nullopt);
    // The first save starts from no file, and Local comes back at the end to check a return to an
    // earlier value.
    for (auto mode : {st::EngineMode::Local, st::EngineMode::Remote, st::EngineMode::Auto,
                      st::EngineMode::Local}) {
        ASSERT_TRUE(st::update_settings([&](st::Settings& s) { s.engine_mode = mode; }));
        EXPECT_EQ(st::stored_engine_mode(), mode);
    }
}

}  // namespace
