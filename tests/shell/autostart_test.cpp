/*
 * Checks the desktop entry that starts the program at login, from the quoting of one argument to a
 * real launch. One test writes entries for programs in awkwardly named folders and has the system
 * launcher run them; another switches the entry on and off and reads it back with GLib. Both work
 * in a temporary folder of their own, and the second points XDG_CONFIG_HOME at it.
 */
#include "shell/autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace lumova::shell;

TEST(Autostart, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    // A space, a "$" or an empty argument brings double quotes, with "$" also escaped by a
    // backslash. "%" is doubled without quotes, since a single one would start a field code in
    // Exec.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/lumova", "/usr/bin/lumova"},
        {"--au-demarrage", "--au-demarrage"},
        {"/opt/mon appli/lumova", "\"/opt/mon appli/lumova\""},
        {"/opt/a$b/lumova", "\"/opt/a\\$b/lumova\""},
        {"/opt/100%/lumova", "/opt/100%%/lumova"},
        {"", "\"\""},
    };
    for (auto [arg, quoted] : cases) {
        EXPECT_EQ(quote_exec_argument(arg), quoted) << arg;
    }
}

// The desktop's launcher starts the program of the entry with its arguments, "%" in its path
// included.
TEST(Autostart, TheLauncherStartsTheProgramWithItsArguments) {
    std::string tmpl = (fs::path(::testing::TempDir()) / "autostart-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so tmpl holds the real folder name from
    // here on.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // "%e" looks like a field code, "%%" must stay two characters after unquoting, and "$x" must
    // not be expanded.
    for (const char* folder : {"mon appli", "cent 100%e", "100%% a=b $x"}) {
        const fs::path program = fs::path(tmpl) / folder / "lumova";
        const fs::path record = fs::path(tmpl) / "argv.txt";
        fs::create_directories(program.parent_path());
        // The script writes its own path and arguments, one per line, to a temporary name and then
        // renames it, so the wait below cannot read a half-written record.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" << record.string()
                               << ".tmp\"\nmv \"" << record.string() << ".tmp\" \""
                               << record.string() << "\"\n";
        fs::permissions(program, fs::perms::owner_all);
        AutostartEntry entry;
        entry.file = fs::path(tmpl) / "autostart" / "io.lumova.desktop.desktop";
        entry.executable = program;
        entry.args = {"--au-demarrage"};
        entry.name = "lumova";
        ASSERT_TRUE(autostart_enable(entry));
        // The machine's own launcher, by its path: the session's "gio" is a stand-in.
        gchar* argv[] = {const_cast<gchar*>("/usr/bin/gio"), const_cast<gchar*>("launch"),
                         const_cast<gchar*>(entry.file.c_str()), nullptr};
        gint status = -1;
        gchar* err = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                 nullptr, &err, &status, nullptr));
        EXPECT_EQ(status, 0) << folder << ": " << err;
        g_free(err);
        // The launcher's exit does not show that the program has finished, so the record is
        // awaited for up to 1000 steps of 10 ms, about 10 seconds.
        for (int i = 0; i < 1000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, program.string() + "\n--au-demarrage\n") << folder;
        // Left in place, this record would end the next round's wait at once with the old
        // arguments.
        fs::remove(record);
    }
    fs::remove_all(tmpl);
}

TEST(Autostart, SwitchesOnAndOffThroughTheEntryFile) {
    std::string tmpl = (fs::path(::testing::TempDir()) / "autostart-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    ::setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
    ::unsetenv("APPIMAGE");
    // Called after the environment is set, because the entry's path is expected under
    // XDG_CONFIG_HOME.
    auto entry = autostart_entry("io.lumova.desktop", "lumova", {"--au-demarrage"});
    EXPECT_EQ(entry.file, fs::path(tmpl) / "autostart" / "io.lumova.desktop.desktop");
    // A fixed path with a space makes the expected Exec line known and forces quotes.
    entry.executable = "/opt/mon appli/lumova";
    EXPECT_EQ(autostart_is_enabled(entry), false);
    ASSERT_TRUE(autostart_enable(entry));
    EXPECT_EQ(autostart_is_enabled(entry), true);

    // What a desktop reads back from the entry.
    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, entry.file.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    EXPECT_STREQ(exec, "\"/opt/mon appli/lumova\" --au-demarrage");
    gint argc = 0;
    gchar** argv = nullptr;
    // Shell-style splitting must undo the quotes: the path with a space comes back as one
    // argument, so argc is 2.
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr));
    ASSERT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], "/opt/mon appli/lumova");
    EXPECT_STREQ(argv[1], "--au-demarrage");
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);

    // An entry the desktop disabled counts as off.
    std::ofstream(entry.file) << "[Desktop Entry]\nType=Application\nName=lumova\nExec=lumova\n"
                                 "Hidden=true\n";
    EXPECT_EQ(autostart_is_enabled(entry), false);
    // Disabling removes the file even when the entry already counts as off.
    ASSERT_TRUE(autostart_disable(entry));
    EXPECT_FALSE(fs::exists(entry.file));
    EXPECT_EQ(autostart_is_enabled(entry), false);
    EXPECT_TRUE(autostart_disable(entry));  // already off
    fs::remove_all(tmpl);
}
