// The bar's open dialog as the program shows it: the page calls `open_files` over the real
// bridge, GTK's own file chooser opens (no portal on the test's bus), and the test answers it
// the way a user would, with real keys on an X server and window manager of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"
#include "i18n/language.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "lib/generated_context.hpp"
#include "lib/harness/wired_shell.hpp"
#include "lib/wire_bar.hpp"
#include "lib/wire_command_hooks.hpp"
#include "lib/wire_commands.hpp"
#include "lib/wire_engine.hpp"
#include "llm/support.hpp"
#include "media/picture.hpp"
#include "shell/app.hpp"
#include "shell/gui_support.hpp"
#include "shell/testing.hpp"
#include "util/process.hpp"
#include "lib/harness/x_desk.hpp"

namespace fs = std::filesystem;
using lumova::test::pump_until;
using lumova::test::run_js;
using nlohmann::json;

namespace {

// GLib's CRITICAL messages (a library call refused): a dialog must leave none.
std::atomic<int> criticals{0};
void count_criticals(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (level & G_LOG_LEVEL_CRITICAL) ++criticals;
    g_log_default_handler(domain, level, message, nullptr);
}

class OpenFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_log_set_default_handler(count_criticals, nullptr);
        ::setenv("LANGUAGE", "fr", 1);
        // GTK's own dialog, as on a desktop without the portal service.
        ::setenv("GTK_USE_PORTAL", "0", 1);
        for (const char* p : {"Xvfb", "openbox", "xdotool", "xprop"})
            ASSERT_TRUE(lumova::util::find_in_path(p)) << p << " is not installed";
        desk = new lumova::test::Desk;
        ASSERT_TRUE(desk->ready) << "no X server with a window manager";
        home = new lumova::test::DataHome;
        auto assets = lumova::lib::embedded_assets();
        lumova::shell::ShellConfig config;
        config.argv = {"open_files_gui_test"};
        config.single_instance = false;
        config.command_handler = lumova::lib::command_dispatcher();
        auto context = lumova::lib::assemble_app_context(assets);
        context.identifier = "io.lumova.desktop.openfilestest";
        auto built = lumova::shell::build_shell(config, context);
        ASSERT_TRUE(built) << built.error();
        app = new lumova::shell::App(*built->app);
        lumova::test::manage_files_hooks(*app);
        lumova::lib::wire_engine(*app);
        ASSERT_TRUE(pump_until([] {
            auto ready = run_js(view(), "return !!window.__LUMOVA__;");
            return ready && *ready == true;
        }));
        folder = home->root() / "Documents";
        fs::create_directories(folder);
        std::ofstream(folder / "notes.txt") << "Trois mots ici.";
        const lumova::media::Picture pic{16, 16, lumova::documents::Bytes(16 * 16 * 3, 90)};
        const auto jpeg = lumova::media::encode_jpeg(pic, 90);
        ASSERT_TRUE(jpeg);
        std::ofstream(folder / "IMG_0001.JPG", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()),
                   static_cast<std::streamsize>(jpeg->size()));
    }
    void SetUp() override {
        lumova::i18n::set_ui_language("fr");
        lumova::inputs::set_inputs(std::nullopt);
        criticals_before = criticals.load();
    }
    void TearDown() override { EXPECT_EQ(criticals.load(), criticals_before); }
    int criticals_before = 0;
    static WebKitWebView* view() { return lumova::shell::testing::web_view(*app, "popup"); }

    // The page's call, left pending while the dialog is open.
    static void start_call() {
        auto r = run_js(view(),
                        "window.__open = null;"
                        " window.__LUMOVA__.invoke('open_files', {}).then("
                        "   (v) => { window.__open = {ok: true, v}; },"
                        "   (e) => { window.__open = {ok: false, e}; });"
                        " return true;");
        ASSERT_EQ(r, json(true));
    }
    static json answer() {
        json got;
        EXPECT_TRUE(pump_until([&] {
            auto r = run_js(view(), "return window.__open;");
            if (!r || r->is_null()) return false;
            got = *r;
            return true;
        })) << "open_files never answered";
        return got;
    }
    static GtkWidget* find_dialog() {
        GtkWidget* found = nullptr;
        pump_until([&] {
            GList* all = gtk_window_list_toplevels();
            for (GList* l = all; l; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(l->data)))
                    found = GTK_WIDGET(l->data);
            g_list_free(all);
            return found != nullptr;
        });
        return found;
    }
    static std::vector<std::string> chosen(GtkWidget* dialog) {
        std::vector<std::string> out;
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* l = files; l; l = l->next) {
            out.emplace_back(static_cast<char*>(l->data));
            g_free(l->data);
        }
        g_slist_free(files);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The chooser's list of files: the tree view that shows the current folder.
    static GtkTreeView* file_list(GtkWidget* widget) {
        if (GTK_IS_TREE_VIEW(widget) && gtk_widget_is_drawable(widget))
            return GTK_TREE_VIEW(widget);
        if (!GTK_IS_CONTAINER(widget)) return nullptr;
        GtkTreeView* found = nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l && !found; l = l->next) found = file_list(GTK_WIDGET(l->data));
        g_list_free(children);
        return found;
    }
    static bool passes(GtkFileFilter* filter, const char* name) {
        GtkFileFilterInfo info{};
        info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME |
                                                        GTK_FILE_FILTER_FILENAME);
        info.display_name = name;
        info.filename = name;
        return gtk_file_filter_filter(filter, &info);
    }

    // Real key presses and releases through the X server, to the window that has the focus.
    static bool keys(std::vector<std::string> args) {
        lumova::util::Command cmd;
        cmd.argv = {"xdotool"};
        cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
        auto done = lumova::util::run_process(cmd, {}, std::chrono::seconds(20));
        return done && done->status == 0 && !done->timed_out;
    }

    // Every event the X server had for the program has been handled: a round trip, then the
    // loop run until GDK holds none.
    static bool events_handled() {
        gdk_display_sync(gdk_display_get_default());
        return pump_until([] { return !gdk_events_pending(); });
    }

    static inline lumova::test::Desk* desk = nullptr;
    static inline lumova::test::DataHome* home = nullptr;
    static inline lumova::shell::App* app = nullptr;
    static inline fs::path folder;
};

}  // namespace

TEST_F(OpenFiles, TheDialogOffersOneFilterAndAddsTheChosenFiles) {
    start_call();
    GtkWidget* dialog = find_dialog();
    ASSERT_NE(dialog, nullptr) << "no file dialog appeared";
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Ouvrir un fichier avec lumova");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog)));
    // Attached to the bar.
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    ASSERT_NE(parent, nullptr);

    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* filter = GTK_FILE_FILTER(filters->data);
    g_slist_free(filters);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Fichiers lus par lumova");
    const struct {
        const char* name;
        bool shown;
    } names[] = {{"notes.txt", true},    {"IMG_0001.JPG", true}, {"Rapport.PdF", true},
                 {"chanson.mp4a", true}, {"mail.eml", true},     {"programme.exe", false},
                 {"archive.zip", false}, {"txt", false},         {"photo.jpg.bak", false}};
    for (const auto& n : names) EXPECT_EQ(passes(filter, n.name), n.shown) << n.name;

    // The user picks two files, one with an upper-case name, and opens them.
    const std::string txt = (folder / "notes.txt").string();
    const std::string jpg = (folder / "IMG_0001.JPG").string();
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder.c_str()));
    ASSERT_TRUE(pump_until([&] {
        gchar* now = gtk_file_chooser_get_current_folder(chooser);
        const bool there = now && folder == now;
        g_free(now);
        return there;
    }));
    // The folder holds just these two: the user selects every file listed (as with Ctrl+A in
    // the list), once the listing has loaded.
    GtkTreeView* list = file_list(dialog);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(pump_until([&] {
        GtkTreeModel* model = gtk_tree_view_get_model(list);
        return model && gtk_tree_model_iter_n_children(model, nullptr) == 2;
    }));
    gtk_tree_selection_select_all(gtk_tree_view_get_selection(list));
    const std::vector<std::string> both{jpg, txt};
    ASSERT_TRUE(pump_until([&] { return chosen(dialog) == both; }))
        << "the dialog never held both files: " << json(chosen(dialog)).dump();
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

    const json got = answer();
    ASSERT_EQ(got["ok"], true) << got;
    const json& entry = got["v"];
    ASSERT_TRUE(entry.is_object()) << got;
    EXPECT_EQ(entry["source"], "added");
    EXPECT_EQ(entry["folder"], "Documents");
    ASSERT_EQ(entry["files"].size(), 2u) << entry;
    std::vector<std::string> seen;
    for (const auto& f : entry["files"]) {
        seen.push_back(f["name"]);
        EXPECT_TRUE(f["error"].is_null()) << f;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"IMG_0001.JPG", "notes.txt"}));
    for (const auto& f : entry["files"]) {
        if (f["name"] == "notes.txt") EXPECT_EQ(f["words"], 3);
        if (f["name"] == "IMG_0001.JPG") EXPECT_EQ(f["kind"], "image");
    }
    auto stored = lumova::inputs::get_inputs();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->files.size(), 2u);
}

TEST_F(OpenFiles, CancellingOrClosingTheDialogAnswersNullAndKeepsTheEntry) {
    // Something already attached stays as it was.
    lumova::inputs::set_inputs(
        lumova::inputs::Inputs{lumova::inputs::read_file_content({(folder / "notes.txt").string()}),
                               lumova::inputs::EntrySource::Selection});
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        start_call();
        GtkWidget* dialog = find_dialog();
        ASSERT_NE(dialog, nullptr);
        if (close)
            gtk_window_close(GTK_WINDOW(dialog));
        else
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(answer(), (json{{"ok", true}, {"v", nullptr}}));
        auto stored = lumova::inputs::get_inputs();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->files.size(), 1u);
        // The bar was hidden and stays so: nothing raised it.
        EXPECT_EQ(app->window("popup").is_visible(), std::optional<bool>(false));
    }
}

TEST_F(OpenFiles, APathTypedAndConfirmedWithEnterIsAdded) {
    start_call();
    GtkWidget* dialog = find_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(dialog)); }))
        << "the dialog never had the keyboard";
    // Typing a path opens the chooser's location field; Enter opens the file. Every key is
    // queued before the loop sees any, as on a busy machine: the field that the first key opens
    // gets the others before GTK has drawn it, and the release of Enter comes after the press
    // has answered the dialog.
    ASSERT_TRUE(keys({"type", "--delay", "15", (folder / "notes.txt").string()}));
    ASSERT_TRUE(keys({"key", "Return"}));

    const json got = answer();
    ASSERT_EQ(got["ok"], true) << got;
    ASSERT_TRUE(got["v"].is_object()) << got;
    ASSERT_EQ(got["v"]["files"].size(), 1u) << got;
    EXPECT_EQ(got["v"]["files"][0]["name"], "notes.txt");
    EXPECT_EQ(got["v"]["files"][0]["words"], 3);
    // The release of Enter included, before the count of criticals.
    EXPECT_TRUE(events_handled());
}
