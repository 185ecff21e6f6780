// The main window's scenario tables (web/tests/scenarios) in the real shell: every state in French
// and German at 880 × 680, within the shared layout checks, its expectations, and its capture
// against the WebKitGTK references. One shell start for all of them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/generated_context.hpp"
#include "page_states.hpp"

TEST(MainScenarios, EveryStateInFrenchAndGerman) {
    auto index = lumova::lib::embedded_assets().files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    }
    lumova::test::StateTablesRun run;
    run.tables = lumova::test::scenario_tables();
    ASSERT_GE(run.tables.size(), 70u);
    run.artefacts = std::filesystem::path(LUMOVA_BINARY_DIR) / "test-artefacts" / "main-scenarios";
    if (const char* only = std::getenv("LUMOVA_STATES")) run.only = only;
    lumova::test::play_state_tables(run);
}
