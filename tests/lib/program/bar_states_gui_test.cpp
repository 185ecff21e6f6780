// The bar's state table (web/tests/bar-states.json) in the real shell: every state in each of the
// table's languages, within the layout checks, its texts and calls, its card on the input region
// the core set, and its capture against the WebKitGTK references. One test and one shell start
// per language, so that CTest plays the languages side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/generated_context.hpp"
#include "lib/harness/page_states.hpp"

namespace {

class BarStates : public testing::TestWithParam<std::string> {};

TEST_P(BarStates, EveryStateInItsLanguage) {
    auto index = lumova::lib::embedded_assets().files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    }
    lumova::test::StateTablesRun run;
    run.tables = lumova::test::bar_state_tables();
    run.languages = {GetParam()};
    run.artefacts = std::filesystem::path(LUMOVA_BINARY_DIR) / "test-artefacts" / "states";
    if (const char* only = std::getenv("LUMOVA_STATES")) run.only = only;
    // A table of one's own (a state being written), in place of the bar's.
    if (const char* table = std::getenv("LUMOVA_STATE_TABLE")) run.tables = {table};
    lumova::test::play_state_tables(run);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, BarStates,
    testing::ValuesIn(lumova::test::table_languages(lumova::test::bar_state_tables().front())),
    [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// A table that names no language it can be read in would play nothing at all.
TEST(BarStateTable, NamesItsLanguages) {
    EXPECT_GE(lumova::test::table_languages(lumova::test::bar_state_tables().front()).size(), 2u);
}

}  // namespace
