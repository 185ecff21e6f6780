// The bar's state table (web/tests/bar-states.json) in the real shell: every state in French and
// German, within the layout checks, its texts and calls, its card on the input region the core
// set, and its capture against the WebKitGTK references. One shell start for the whole table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/generated_context.hpp"
#include "page_states.hpp"

TEST(BarStates, EveryStateInFrenchAndGerman) {
    auto index = lumova::lib::embedded_assets().files->lookup("/index.html");
    if (!index || index->find("root") == std::string::npos) {
        GTEST_SKIP() << "pages built without npm (stand-in page)";
    }
    lumova::test::StateTablesRun run;
    run.tables = lumova::test::bar_state_tables();
    run.artefacts = std::filesystem::path(LUMOVA_BINARY_DIR) / "test-artefacts" / "states";
    if (const char* only = std::getenv("LUMOVA_STATES")) run.only = only;
    // A table of one's own (a state being written), in place of the bar's.
    if (const char* table = std::getenv("LUMOVA_STATE_TABLE")) run.tables = {table};
    lumova::test::play_state_tables(run);
}
