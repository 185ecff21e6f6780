// The file and office rows through the dispatcher, in a home of the test's own.
#include "commands/file_commands.hpp"

#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "i18n/language.hpp"
#include "inputs/store.hpp"

namespace lumova::test {
namespace {

using inputs::CapturedFile;

// Makes a readable entry for the store without touching the disk. A test that needs the file
// itself, for instance to provoke a name collision, writes it separately.
CapturedFile doc(const fs::path& path, std::string text = "texte") {
    CapturedFile f;
    f.name = path.filename().string();
    f.path = path.string();
    f.content = documents::FileContent{documents::Document{std::move(text)}};
    return f;
}

// Same entry, but its content is a read failure, which saving must not take as a source.
CapturedFile failed(const fs::path& path) {
    CapturedFile f = doc(path);
    f.content = documents::ReadFailure{"illisible", "x"};
    return f;
}

// Kept at namespace level because the hook's lambda captures nothing. SetUp empties it, so what a
// test finds there comes from its own saves.
std::vector<std::string> outcomes;
std::mutex outcomes_mutex;

class FileRows : public ::testing::Test {
protected:
    // The inputs, the per-file answers and the language outlive a test, so each one starts by
    // resetting them. French is set because the expected texts are in French.
    void SetUp() override {
        i18n::set_ui_language("fr");
        inputs::set_inputs(std::nullopt);
        inputs::set_per_file_answers({});
        commands::CommandHooks h;
        // Closing the pending action is replaced by noting its outcome, which lets the tests count
        // how many saves closed it.
        h.close_pending_action = [](shell::App&, const std::string& o) {
            std::lock_guard lock(outcomes_mutex);
            outcomes.push_back(o);
        };
        dispatcher = table_dispatcher_lending(std::move(h));
        outcomes.clear();
        dir = home.root / "Devis";
        fs::create_directories(dir);
    }
    void TearDown() override {
        inputs::set_inputs(std::nullopt);
        inputs::set_per_file_answers({});
    }
    // Calls the row as the popup window would. When the dispatcher does not handle the name, the
    // test fails and an error value is returned, so callers never dereference an empty reply.
    CommandResult run(std::string name, Json args = Json::object()) {
        auto r = call(*dispatcher, std::move(name), std::move(args), "popup");
        EXPECT_TRUE(r);
        return r ? *r : CommandResult(std::unexpected("non traité"));
    }
    // Replaces the whole store; nothing from an earlier call is kept.
    void store(std::vector<CapturedFile> files) {
        inputs::set_inputs(inputs::Inputs{std::move(files), inputs::EntrySource::Selection});
    }
    // Folds both results into one value, an object on success and the error text as a string on
    // failure, so a test can compare either directly.
    Json save(std::string text, std::string suffix, bool per_file = false) {
        auto r = run("save_beside", {{"text", text}, {"suffix", suffix}, {"perFile", per_file}});
        return r ? *r : Json(r.error());
    }
    // Declared before the dispatcher, so the home is destroyed after it.
    TempHome home;
    fs::path dir;
    std::unique_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(FileRows, RemoveAndClear) {
    // Removing from an empty store is not an error; it answers null.
    EXPECT_EQ(*run("remove_file", {{"index", 0}}), nullptr);
    store({doc(dir / "a.txt"), doc(dir / "b.txt")});
    // Index 2 is just past the end of two files: the entry comes back unchanged.
    auto same = run("remove_file", {{"index", 2}});
    ASSERT_TRUE(same);
    EXPECT_EQ((*same)["files"].size(), 2u);
    auto one = run("remove_file", {{"index", 0}});
    EXPECT_EQ((*one)["files"][0]["name"], "b.txt");
    // Removing the last file empties the store itself instead of leaving an entry without files.
    EXPECT_EQ(*run("remove_file", {{"index", 0}}), nullptr);
    EXPECT_FALSE(inputs::get_inputs());
    store({doc(dir / "a.txt")});
    EXPECT_EQ(*run("clear_entry"), nullptr);
    EXPECT_FALSE(inputs::get_inputs());
}

// A source named with 245 bytes or more is still saved beside it, its stem shortened.
TEST_F(FileRows, ALongSourceNameIsSavedBesideWithItsStemShortened) {
    std::string stem;
    // With the "z" the stem is 245 bytes. Adding " — résumé.docx", which is 18 bytes, would give
    // 263, past the 255 checked below, so the stem has to be cut.
    for (int i = 0; i < 122; ++i) stem += "é";  // 244 bytes
    stem += "z";
    std::ofstream(dir / (stem + ".pdf")) << "x";
    store({doc(dir / (stem + ".pdf"))});
    auto once = save("Résumé du document.", " — résumé");
    ASSERT_TRUE(once.is_object()) << once;
    const std::string name = once["names"][0];
    EXPECT_LE(name.size(), 255u);
    // "é" takes two bytes, so a cut at an arbitrary byte could split one.
    EXPECT_TRUE(name.starts_with("éé"));
    EXPECT_TRUE(name.ends_with(" — résumé.docx")) << name;
    EXPECT_TRUE(fs::exists(dir / name));
    auto again = save("Résumé du document.", " — résumé");
    ASSERT_TRUE(again.is_object()) << again;
    // The number goes after the suffix, so shortening the stem must leave room for it as well.
    EXPECT_TRUE(std::string(again["names"][0]).ends_with(" — résumé (2).docx"));
}

TEST_F(FileRows, AddFilesAnswersTheEntryOrNull) {
    std::ofstream(dir / "n.txt") << "bonjour";
    // A relative path is refused even though a file of that name exists in the folder, and so is
    // an absolute path to nothing. With no path left the answer is null.
    EXPECT_EQ(*run("add_files", {{"paths", Json::array({"n.txt", (dir / "absent").string()})}}),
              nullptr);
    auto e = run("add_files", {{"paths", Json::array({(dir / "n.txt").string()})}});
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["source"], "added");
    // The folder is given by its last name only, not by its full path.
    EXPECT_EQ((*e)["folder"], "Devis");
    EXPECT_EQ((*e)["files"][0]["words"], 1);
}

// The bar asks for a suggestion after each change of its files: the answer follows the store.
TEST_F(FileRows, TheFilesSuggestionFollowsTheAddedAndRemovedFiles) {
    // These arguments describe a bar that holds files and no text, so the suggestion can only come
    // from the store.
    const Json on_files = {{"text", nullptr}, {"dictated", false}, {"entry", true}, {"editable", false}};
    std::ofstream(dir / "devis-martin.txt") << "Total TTC 1 200 €";
    std::ofstream(dir / "devis-dupont.txt") << "Total TTC 980 €";
    ASSERT_TRUE(run("add_files", {{"paths", Json::array({(dir / "devis-martin.txt").string(),
                                                          (dir / "devis-dupont.txt").string()})}}));
    auto quotes = run("tab_suggestion", on_files);
    ASSERT_TRUE(quotes && quotes->is_object());
    EXPECT_EQ((*quotes)["id"], "comparer");
    EXPECT_EQ((*quotes)["short"], "Comparer les 2 devis");
    EXPECT_EQ((*quotes)["action"]["skill"], "comparer");

    // One quote left is a plain short document: nothing to propose.
    ASSERT_TRUE(run("remove_file", {{"index", 0}}));
    EXPECT_EQ(*run("tab_suggestion", on_files), nullptr);

    // The recording is never written to disk: its suggestion comes from the stored audio content
    // alone.
    CapturedFile recording = doc(dir / "reunion.m4a");
    recording.content = documents::FileContent{documents::Audio{std::nullopt, 1800.0}};
    store({recording});
    auto minutes = run("tab_suggestion", on_files);
    ASSERT_TRUE(minutes && minutes->is_object());
    EXPECT_EQ((*minutes)["id"], "compte-rendu");
    EXPECT_EQ((*minutes)["short"], "Compte rendu de la réunion");

    ASSERT_TRUE(run("remove_file", {{"index", 0}}));
    EXPECT_EQ(*run("tab_suggestion", on_files), nullptr);
}

TEST_F(FileRows, SaveBesideFailuresAndNames) {
    // Three distinct failures follow in turn: nothing in the store, only unreadable files, and a
    // file without a path. None of them may close the pending action.
    EXPECT_EQ(save("r", ""), "Les fichiers ne sont plus là : copie le résultat.");
    store({failed(dir / "a.doc")});
    EXPECT_EQ(save("r", ""), "Aucun fichier d'origine.");
    // An image pasted from the clipboard has a name but an empty path, hence no folder to save
    // beside.
    CapturedFile pasted = doc("");
    pasted.name = "Image copiée";
    store({pasted});
    EXPECT_EQ(save("r", ""), "Dossier introuvable.");
    EXPECT_TRUE(outcomes.empty());

    // The unreadable file comes first and is passed over: the name and folder are taken from the
    // first readable one.
    store({failed(dir / "x.doc"), doc(dir / "Devis 2024.pdf")});
    auto r = save("  # Résumé\n\ncorps  ", " — résumé");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["path"], (dir / "Devis 2024 — résumé.docx").string());
    EXPECT_EQ(r["folder"], "Devis");
    EXPECT_EQ(r["names"], Json::array({"Devis 2024 — résumé.docx"}));
    EXPECT_EQ(save("x", " — résumé")["names"], Json::array({"Devis 2024 — résumé (2).docx"}));
    // Two saves have succeeded so far, so exactly two outcomes are expected.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"insere", "insere"}));

    store({doc(dir / "a.pdf"), doc(dir / "b.pdf"), doc(dir / "c.pdf")});
    // With several files the name comes from the suffix and the count: " — résumé" loses its
    // leading dash and gains a capital. A suffix made only of dashes and spaces leaves an empty
    // label before the count.
    EXPECT_EQ(save("x", " — résumé")["names"], Json::array({"Résumé (3 fichiers).docx"}));
    EXPECT_EQ(save("x", " — — ")["names"], Json::array({" (3 fichiers).docx"}));

    std::ofstream(dir / "notes.md") << "source";
    store({doc(dir / "notes.md")});
    // A Markdown source keeps its extension. With an empty suffix the wanted name is the source's
    // own, so a number is added and the source stays intact; the text is trimmed before writing.
    EXPECT_EQ(save("\n  résultat\n", "")["names"], Json::array({"notes (2).md"}));
    EXPECT_EQ(slurp(dir / "notes.md"), "source");
    EXPECT_EQ(slurp(dir / "notes (2).md"), "résultat");
}

TEST_F(FileRows, SaveBesidePerFile) {
    store({doc(dir / "a.txt")});
    EXPECT_EQ(save("seul", " (fr)", true)["names"], Json::array({"a (fr).txt"}));
    const fs::path other = home.root / "Autre";
    fs::create_directories(other);
    store({doc(dir / "a.txt"), doc(other / "b.pdf")});
    // Answers are keyed by the full path of their source. They replace the text passed to save, as
    // the contents read back below show.
    inputs::set_per_file_answers(
        {{(dir / "a.txt").string(), " un "}, {(other / "b.pdf").string(), "deux"}});
    auto r = save("ignoré", " (fr)", true);
    // The earlier save took "a (fr).txt", hence the (2). The text source keeps .txt while the PDF
    // becomes .docx.
    EXPECT_EQ(r["names"], Json::array({"a (fr) (2).txt", "b (fr).docx"}));
    // Each result lands beside its own source, but the reply names the folder of the first one.
    EXPECT_EQ(r["folder"], "Devis");
    EXPECT_EQ(slurp(dir / "a (fr) (2).txt"), "un");
    EXPECT_TRUE(fs::exists(other / "b (fr).docx"));
}

TEST_F(FileRows, SaveBesideWriteFailureIsTheReply) {
    // The source's folder does not exist and is not created: the write error becomes the reply.
    store({doc(home.root / "absent" / "a.txt")});
    const auto r = save("x", "");
    ASSERT_TRUE(r.is_string());
    EXPECT_TRUE(std::string(r).starts_with("Impossible d'écrire le fichier : ")) << r;
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(FileRows, OfficeRowsAnswerTheirTextAndLeaveThePendingAction) {
    for (const char* name : {"outlook_reply", "word_replace"}) {
        EXPECT_EQ(run(name, {{"text", ""}}).error(),
                  "Outlook et Word ne se pilotent que sous Windows.");
        // Without its text argument the call fails on the missing argument and not on the
        // platform.
        const auto missing = run(name);
        EXPECT_NE(missing.error().find("manquant"), std::string::npos) << missing.error();
    }
    i18n::set_ui_language("en");
    EXPECT_EQ(run("word_replace", {{"text", "long"}}).error(),
              "Outlook and Word can only be controlled on Windows.");
    i18n::set_ui_language("fr");
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(FileRows, OpenPathHandsOnlyAnExistingFileToTheOpener) {
    // The recorder notes calls to xdg-open, so the test can read the argument that was handed
    // over.
    Recorder rec(home.root, {"xdg-open"});
    std::ofstream(dir / "r.docx") << "x";
    EXPECT_EQ(*run("open_path", {{"path", (dir / "r.docx").string()}}), nullptr);
    const auto records = rec.records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(has_line(records[0], "arg " + (dir / "r.docx").string()));
    // An address, an option, a missing file and a folder must all be refused before the opener is
    // called; the count after the loop stays at one.
    for (const std::string& bad : std::vector<std::string>{
             "https://exemple.fr", "--help", (dir / "absent").string(), dir.string()}) {
        const auto r = run("open_path", {{"path", bad}});
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("Impossible d'ouvrir le navigateur : ")) << r.error();
    }
    EXPECT_EQ(rec.records(1).size(), 1u);
}

TEST(FileDialog, PatternsMatchEitherCase) {
    const auto p = commands::file_dialog_patterns();
    ASSERT_EQ(p.size(), 37u);
    // Each letter becomes a bracket pair with both cases, while a digit such as the 4 in the last
    // pattern stays as it is.
    EXPECT_EQ(p.front(), "*.[tT][xX][tT]");
    EXPECT_EQ(p.back(), "*.[mM][pP]4[aA]");
    // The capital must work on an accented letter too, which is more than one byte long.
    EXPECT_EQ(commands::several_files_label(" — — émission"), "Émission");
}

}  // namespace
}  // namespace lumova::test
