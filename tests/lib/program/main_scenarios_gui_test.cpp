// The main window's scenario tables (web/tests/scenarios) in the real shell: every state in French
// and German at 880 × 680, within the shared layout checks, its expectations, and its capture
// against the WebKitGTK references. The tables are played in groups, one test per group and
// language, so that CTest runs them side by side, each with one shell start of its own; every command is scripted
// (an unscripted one answers null), as in the Chromium runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "lib/generated_context.hpp"
#include "lib/harness/page_states.hpp"

namespace {

struct Group {
    const char* name;
    std::vector<std::string> prefixes;  // of the table files' names
};

// Each table falls in exactly one group (checked below); sized for a similar play time.
const std::vector<Group>& groups() {
    static const std::vector<Group> all = {
        {"Gate", {"gate-"}},
        {"Ai", {"ai"}},
        {"AccountContextGeneral", {"account", "context-", "general"}},
        {"PracticeLessons", {"dictate", "write"}},
        {"VoiceSuggestionsShortcuts", {"voice", "suggestions", "shortcuts"}},
    };
    return all;
}

// Named in GoogleTest's messages by its name, not its bytes.
void PrintTo(const Group& g, std::ostream* out) { *out << g.name; }

bool in_group(const Group& g, const std::filesystem::path& table) {
    const auto stem = table.stem().string();
    return std::any_of(g.prefixes.begin(), g.prefixes.end(),
                       [&](const std::string& p) { return stem.starts_with(p); });
}

// A group's tables in some of their languages: one test and one shell start each.
struct Play {
    Group group;
    std::vector<std::string> languages;
};

void PrintTo(const Play& p, std::ostream* out) { *out << p.group.name; }

// Each group in French, in German, and in the other languages its tables play (a few tables
// only) together.
const std::vector<Play>& plays() {
    static const std::vector<Play> all = [] {
        std::vector<Play> out;
        for (const auto& g : groups()) {
            std::vector<std::string> langs;
            for (const auto& t : lumova::test::scenario_tables()) {
                if (!in_group(g, t)) continue;
                for (const auto& lang : lumova::test::table_languages(t))
                    if (std::find(langs.begin(), langs.end(), lang) == langs.end())
                        langs.push_back(lang);
            }
            std::vector<std::string> others;
            for (const auto& lang : langs) {
                if (lang == "fr" || lang == "de")
                    out.push_back({g, {lang}});
                else
                    others.push_back(lang);
            }
            if (!others.empty()) out.push_back({g, others});
        }
        return out;
    }();
    return all;
}

class MainScenarios : public testing::TestWithParam<Play> {};

TEST_P(MainScenarios, EveryStateInItsLanguages) {
    auto index = lumova::lib::embedded_assets().files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    }
    lumova::test::StateTablesRun run;
    for (const auto& t : lumova::test::scenario_tables())
        if (in_group(GetParam().group, t)) run.tables.push_back(t);
    ASSERT_GE(run.tables.size(), 10u);
    run.languages = GetParam().languages;
    run.artefacts = std::filesystem::path(LUMOVA_BINARY_DIR) / "test-artefacts" / "main-scenarios";
    run.scripted_only = true;
    if (const char* only = std::getenv("LUMOVA_STATES")) run.only = only;
    lumova::test::play_state_tables(run);
}

INSTANTIATE_TEST_SUITE_P(Groups, MainScenarios, testing::ValuesIn(plays()),
                         [](const testing::TestParamInfo<Play>& info) {
                             std::string name = info.param.group.name;
                             for (const auto& lang : info.param.languages) name += "_" + lang;
                             return name;
                         });

// A new table whose name fits no group would silently never run.
TEST(MainScenarioGroups, EveryTableInExactlyOneGroup) {
    for (const auto& t : lumova::test::scenario_tables()) {
        auto n = std::count_if(groups().begin(), groups().end(),
                               [&](const Group& g) { return in_group(g, t); });
        EXPECT_EQ(n, 1) << t.filename();
    }
}

}  // namespace
