// What each recorded line takes from the rest of the program at the moment it is recorded: the
// engine mode, the installation date and the data folder, through changes between two events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "settings/settings.hpp"
#include "settings/token_vault.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/record.hpp"
#include "telemetry/state_store.hpp"
#include "util/paths.hpp"

namespace {

using namespace lumova;
using namespace lumova::telemetry;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// The lines of `path` once `n` are there (or after a bounded wait).
std::vector<Json> lines_when(const fs::path& path, std::size_t n) {
    for (int i = 0; i < 400 && read_queue_lines(path).size() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<Json> out;
    for (const auto& l : read_queue_lines(path)) out.push_back(Json::parse(l));
    return out;
}

void use_folder(const fs::path& data, const std::string& installed) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    State st;
    st.install = "3f2b8c1e-9d4a-4b6f-8e2d-1a2b3c4d5e6f";
    st.installed = installed;
    save_telemetry_state(st);
}

TEST(RecordContext, EachLineTakesTheSettingsAndDatesOfItsMoment) {
    char tmpl[] = "/tmp/lumova-record-context-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("LUMOVA_TELEMETRY");
    settings::set_token_vault(nullptr);
    use_folder(root / "un", "2026-01-05");  // a Monday: week 2026-W02
    const fs::path first = root / "un" / "io.lumova.desktop" / queue_file_name;

    record_event("compte_cree", Json::object());
    ASSERT_TRUE(settings::update_settings(
        [](settings::Settings& s) { s.engine_mode = settings::EngineMode::Remote; }));
    record_event("compte_cree", Json::object());
    State st = load_telemetry_state();
    st.installed = "2025-12-29";  // also in 2026-W01's Monday
    save_telemetry_state(st);
    st.installed = "2026-01-12";
    save_telemetry_state(st);
    record_event("compte_cree", Json::object());
    auto lines = lines_when(first, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["p"]["reglage_ia"], "auto");
    EXPECT_EQ(lines[1]["p"]["reglage_ia"], "cloud");
    EXPECT_EQ(lines[0]["p"]["cohorte"], "2026-W02");
    EXPECT_EQ(lines[2]["p"]["cohorte"], "2026-W03");

    // A state that cannot be read: no installation date, nothing recorded.
    st.installed = "pas une date";
    save_telemetry_state(st);
    record_event("compte_cree", Json::object());

    // Another data folder, not made yet: the line goes there, with that folder's settings.
    const fs::path other = root / "deux";
    use_folder(other, "2026-01-05");
    fs::remove_all(other);
    record_event("compte_cree", Json::object());
    ::setenv("XDG_DATA_HOME", (root / "un").c_str(), 1);
    auto moved = lines_when(other / "io.lumova.desktop" / queue_file_name, 1);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]["p"]["reglage_ia"], "auto");
    // One ordered writer: everything recorded before is on disk by now.
    EXPECT_EQ(read_queue_lines(first).size(), 3u) << "the unreadable date recorded nothing";
    fs::remove_all(root);
}

}  // namespace
