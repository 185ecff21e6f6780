// The applications-menu entries: exact bytes, the Exec quoting, and that the desktop's own
// launcher (GIO) starts the program the entry names whatever its path holds.
#include "tray/desktop_entries.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "util/paths.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
namespace tr = lumova::tray;

namespace {

// A file that cannot be read gives a visible text, so a comparison fails with a readable message
// instead of reading an empty optional.
std::string slurp(const fs::path& p) { return lumova::util::read_file(p).value_or("<absent>"); }

// Owns a new folder under /tmp and removes it with its contents at the end of the scope, also when
// an ASSERT leaves the test early.
struct TempDir {
    fs::path root;
    TempDir() {
        char tmpl[] = "/tmp/lumova-entries-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(root); }
};

TEST(MenuEntries, ExecQuoting) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/lumova", R"("/usr/bin/lumova")"},
        {"/opt/mon dossier/lumova", R"("/opt/mon dossier/lumova")"},
        // `$` and `"` get a backslash, which the entry string then doubles; `%` is doubled, and
        // the path goes to sh.
        {"/a/$HOME\"100%/lumova",
         R"(sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/a/\\$HOME\\"100%%/lumova")"},
        {"/a/back\\slash/`x`", R"("/a/back\\\\slash/\\`x\\`")"},
        {"/a/caf\xc3\xa9", "\"/a/caf\xc3\xa9\""},
        {"/a/\xff", "\"/a/\xef\xbf\xbd\""},
    };
    // Two layers of escaping add up: a backslash in the path is doubled by the Exec quoting and
    // again by the entry string, so one becomes four. A byte that is not valid UTF-8 becomes the
    // replacement character U+FFFD.
    for (const auto& c : cases) {
        auto exec = tr::menu_exec_value(c.path);
        ASSERT_TRUE(exec) << c.path;
        EXPECT_EQ(*exec, c.exec) << c.path;
    }
    // A line break would end the Exec line inside the entry, and the other control character is
    // refused as well: no value comes back.
    EXPECT_FALSE(tr::menu_exec_value("/a/b\nc"));
    EXPECT_FALSE(tr::menu_exec_value(std::string("/a/\x01", 4)));
}

TEST(MenuEntries, ExactBytes) {
    // The Comment literal is cut after \x89 because a hex escape takes all the hex digits that
    // follow: the "c" of "crire" would be read as part of it.
    EXPECT_EQ(tr::menu_entry_text("\"/usr/bin/lumova\""),
              "[Desktop Entry]\nType=Application\nName=lumova\n"
              "Comment=\xc3\x89"
              "crire, corriger et dicter avec une IA locale\n"
              "Exec=\"/usr/bin/lumova\"\nIcon=io.lumova.desktop\n"
              "StartupWMClass=lumova-desktop\nTerminal=false\nCategories=Utility;\n");
    // The four lines with their line breaks: 16 + 17 + 12 + 12 = 57 bytes.
    EXPECT_EQ(tr::hidden_entry_text().size(), 57u);

    TempDir dir;
    ASSERT_TRUE(tr::write_menu_entries(dir.root, "\"/x\""));
    const fs::path apps = dir.root / "applications";
    EXPECT_EQ(slurp(apps / "io.lumova.desktop.desktop"), tr::menu_entry_text("\"/x\""));
    // Hidden=true makes a desktop treat the entry as deleted, so "lumova.desktop" does not show
    // beside the entry under the full identifier.
    const std::string hidden = slurp(apps / "lumova.desktop");
    EXPECT_EQ(hidden, "[Desktop Entry]\nType=Application\nName=lumova\nHidden=true\n");
    EXPECT_EQ(hidden.size(), 57u);
    const std::string icon = slurp(dir.root / "icons/hicolor/128x128/apps/io.lumova.desktop.png");
    EXPECT_EQ(icon, slurp(fs::path(LUMOVA_SOURCE_DIR) / "data/icons/128x128.png"));
    // In a PNG the first byte precedes the letters, width and height are big-endian at bytes 16
    // and 20, and depth and colour type follow at 24 and 25.
    EXPECT_EQ(icon.substr(1, 3), "PNG");
    // 128 x 128, 8 bits per channel, RGBA.
    EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x80", 8));
    EXPECT_EQ(icon[24], 8);
    EXPECT_EQ(icon[25], 6);

    // Written again over what is there.
    ASSERT_TRUE(tr::write_hidden_desktop_entry(apps / "lumova.desktop"));
    // Still 57 bytes: the file is replaced, not appended to.
    EXPECT_EQ(slurp(apps / "lumova.desktop").size(), 57u);
    // A folder in the way stops the step with its error.
    TempDir blocked;
    // "icons" is an ordinary file here, so no folder can be made beneath it.
    std::ofstream(blocked.root / "icons") << "x";
    EXPECT_FALSE(tr::write_menu_entries(blocked.root, "\"/x\""));
}

// Launched in this process and by the command-line launcher.
TEST(MenuEntries, TheDesktopLauncherStartsTheProgramOfTheEntry) {
    // Each name holds characters that the entry string, the Exec quoting or the shell treats
    // specially, so one missed escape starts another path or none.
    const char* awkward[] = {
        "mon dossier",      "guillemet \"dit\"",        "dollar $HOME",
        "barre \\ oblique", "accent \xc3\xa9t\xc3\xa9", "tout `ensemble` $x \" \\",
        "cent 100%e",       "100%% a=b $x \"q\""};
    for (const char* name : awkward) {
        TempDir dir;
        const fs::path folder = dir.root / name;
        fs::create_directories(folder);
        const fs::path program = folder / "lumova";
        const fs::path record = dir.root / "argv.txt";
        {
            // The block closes the stream, which puts the whole script on disk before anything
            // launches it.
            std::ofstream script(program);
            // The script writes its own path and then its arguments, one per line. It writes under
            // a temporary name and renames, so the record is complete as soon as it exists.
            script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$LUMOVA_TEST_RECORD.tmp\"\n"
                      "mv \"$LUMOVA_TEST_RECORD.tmp\" \"$LUMOVA_TEST_RECORD\"\n";
        }
        fs::permissions(program, fs::perms::owner_all);
        ::setenv("LUMOVA_TEST_RECORD", record.c_str(), 1);
        ::setenv("APPIMAGE", program.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir.root / "data").c_str(), 1);
        // Takes the program from APPIMAGE and the destination from XDG_DATA_HOME, so both must be
        // set before this call.
        tr::install_menu_entries();
        ::unsetenv("APPIMAGE");
        const fs::path entry = dir.root / "data/applications/io.lumova.desktop.desktop";
        ASSERT_TRUE(fs::exists(entry)) << name;
        // A launch can return before the program has run, so this waits up to 1000 x 10 ms, about
        // ten seconds. It removes the record so that the second launch has to write its own.
        auto ran = [&] {
            for (int i = 0; i < 1000 && !fs::exists(record); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string got = slurp(record);
            fs::remove(record);
            return got;
        };

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        // GIO gives null for an entry it cannot load, for example when the program named by Exec
        // is not found.
        ASSERT_NE(info, nullptr) << name << "\n" << slurp(entry);
        GError* error = nullptr;
        const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
        g_object_unref(info);
        ASSERT_TRUE(launched) << name << ": " << (error ? error->message : "");
        // Exactly one line means the program was started under its full path and without
        // arguments.
        EXPECT_EQ(ran(), program.string() + "\n") << name << "\n" << slurp(entry);

        lumova::util::Command gio;
        // The machine's own launcher, by its path: the session's "gio" is a stand-in.
        gio.argv = {"/usr/bin/gio", "launch", entry.string()};
        auto out = lumova::util::run_process(gio);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->status, 0) << name << ": " << out->err;
        EXPECT_EQ(ran(), program.string() + "\n") << name << "\n" << slurp(entry);
    }
}

// What a launcher does with the line: the key file's string rules, then the Exec quoting, then
// "%%" read as one "%".
TEST(MenuEntries, TheExecLineReadsBackAsTheProgramPath) {
    for (const char* path :
         {"/a/sans pourcent/lumova", "/a/cent 100%/lumova", "/a/100%%/$x \"q\" \\ `b`/lumova"}) {
        const std::string text = tr::menu_entry_text(*tr::menu_exec_value(path));
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(
            g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
        // Undoes the entry string's escapes; the shell parsing below then undoes the Exec quoting.
        // The order matters, since the quoting was applied first when writing.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        g_key_file_free(file);
        ASSERT_NE(exec, nullptr);
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
        g_free(exec);
        std::vector<std::string> args(argv, argv + g_strv_length(argv));
        g_strfreev(argv);
        // The program a launcher looks up holds no "%".
        if (std::string_view(path).find('%') == std::string_view::npos) {
            ASSERT_EQ(args.size(), 1u);
        } else {
            // With a "%" the path is the last argument of sh, which receives it as $0 and replaces
            // itself with that program.
            ASSERT_EQ(args.size(), 4u);
            EXPECT_EQ(args[0], "sh");
            EXPECT_EQ(args[1], "-c");
            EXPECT_EQ(args[2], R"(exec "$0" "$@")");
        }
        std::string expanded;
        const std::string& arg = args.back();
        // Keeps the first "%" of a pair and skips the second: "100%%" in the path is written as
        // "100%%%%" and comes back as "100%%".
        for (std::size_t i = 0; i < arg.size(); ++i) {
            expanded += arg[i];
            if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
        }
        EXPECT_EQ(expanded, path);
    }
}

TEST(MenuEntries, AControlCharacterInTheProgramPathSkipsTheStep) {
    TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir.root / "data").c_str(), 1);
    ::setenv("APPIMAGE", "/opt/lu\nmova", 1);
    tr::install_menu_entries();
    ::unsetenv("APPIMAGE");
    // Not even the data folder is made: the path is refused before anything is written.
    EXPECT_FALSE(fs::exists(dir.root / "data"));
}

}  // namespace
