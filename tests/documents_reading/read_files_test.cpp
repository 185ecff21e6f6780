// Requests on the captured files: headers, parts with progress, notes and synthesis, follow-ups,
// the unread-files line, the per-file answers, the stop and the local reading's write-back.
#include "documents_reading/read_files.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "i18n/language.hpp"
#include "inputs/store.hpp"
#include "llm_wire/run_update.hpp"
#include "os/summon.hpp"
#include "skills/registry.hpp"

namespace lumova::documents {
namespace {

namespace ru = llm::run_update;

// The skill of a request as the run finds it.
const skills::Skill* skill_of(const skills::Request& r) {
    // The list is kept for the whole run because the pointers returned refer to skills inside it.
    // A request without a skill gives null.
    static const skills::SkillListHandle registry = skills::load_skills();
    return r.skill ? skills::find_skill(*registry, *r.skill) : nullptr;
}

// Stops once a summon moves the generation on from where it is now, as the program's reading
// does.
StopCheck until_summon() {
    const auto at = os::summon_generation().load();
    return [at] { return os::summon_generation().load() != at; };
}

// Stands for the model in these tests: `answers` are given out in order, one per call, and `calls`
// and `updates` keep what was asked and what was shown. `during_call` lets a test act while a call
// is under way.
struct Script {
    std::deque<std::string> answers;
    std::vector<std::vector<llm::ChatMessage>> calls;
    std::vector<llm::RunUpdate> updates;
    std::function<void()> during_call;
};

// Replaces the model call, the probe, the limits and the memory size, so that results don't depend
// on the machine or a network. The attempt keeps a reference to the script, which must outlive the
// seams.
ReadSeams seams_of(Script& s) {
    ReadSeams seams;
    seams.select.attempt =
        [&s](llm::Engine&, const settings::Settings&, const std::vector<llm::ChatMessage>& m,
             const llm::ChatOptions&, bool, bool,
             const llm::RunSink& sink) -> std::expected<std::string, llm::RunFailure> {
        s.calls.push_back(m);
        // The hook runs after the messages are recorded and before the answer is given, so a
        // summon made in it falls within the call, and that call still completes.
        if (s.during_call) s.during_call();
        std::string a = s.answers.empty() ? "réponse" : s.answers.front();
        if (!s.answers.empty()) s.answers.pop_front();
        // The answer is both sent as a delta and returned. Tests can therefore compare the text
        // shown on the page with the answer of the reading.
        sink(ru::Delta{a});
        return a;
    };
    seams.select.start_probe = [] {};
    seams.select.limits = [](const settings::Settings&, bool local, const routing::RequestSize&) {
        return local ? 2 : 1;
    };
    seams.ram_gb = [] { return 16.0; };
    return seams;
}

settings::Settings cloud_settings() {
    settings::Settings s;
    s.engine_mode = settings::EngineMode::Remote;
    s.remote_url = "http://127.0.0.1:9/v1";
    s.remote_token = "jeton";
    return s;
}

CapturedFile doc(std::string name, std::string text) {
    return CapturedFile{name, "/d/" + name, FileContent{Document{std::move(text)}}};
}

// The text the page holds after these updates: deltas, less what a reset replaced.
std::string shown(const std::vector<llm::RunUpdate>& updates) {
    std::string out;
    for (const auto& u : updates) {
        if (auto* d = std::get_if<ru::Delta>(&u)) out += d->text;
        // A reset replaces everything shown so far, not just the last delta: "ab", a reset to an
        // empty text, then "c" leave "c".
        if (auto* r = std::get_if<ru::Reset>(&u)) out = r->text;
    }
    return out;
}

class ReadFiles : public ::testing::Test {
protected:
    void SetUp() override {
        i18n::set_ui_language("fr");
        // The files and the per-file answers are held in program-wide stores, so what an earlier
        // test left there has to go.
        inputs::set_inputs(std::nullopt);
        inputs::set_per_file_answers({});
    }
    void TearDown() override { inputs::set_inputs(std::nullopt); }
    std::expected<FilesReading, std::string> read(const skills::Request& r) {
        auto seams = seams_of(script);
        // The memory size is looked up through the fixture when it is asked for, so a test can
        // change `ram` before calling `read`.
        seams.ram_gb = [this] { return ram; };
        return read_request_files(
            r, skill_of(r), cloud_settings(),
            [this](llm::RunUpdate u) { script.updates.push_back(u); }, engine, until_summon(),
            seams);
    }
    void store(std::vector<CapturedFile> files) {
        inputs::set_inputs(inputs::Inputs{std::move(files), inputs::EntrySource::Selection});
    }
    Script script;
    llm::Engine engine;
    double ram = 16;
};

TEST_F(ReadFiles, NothingStoredOrNothingReadable) {
    skills::Request r;
    r.entry = true;
    EXPECT_EQ(read(r).error(), "Les fichiers ne sont plus là : rappelle lumova dessus.");
    EXPECT_TRUE(script.updates.empty());
    store({CapturedFile{"a.zip", "/d/a.zip", ReadFailure{"archive", "x"}}});
    EXPECT_EQ(read(r).error(), "Aucun fichier n'a pu être lu : vois la raison sur chaque fichier.");
}

TEST_F(ReadFiles, PerFileHeadersAnswersAndTheUnreadLine) {
    store({doc("a.txt", "Texte A."),
           CapturedFile{"archive.zip", "/d/archive.zip", ReadFailure{"archive", "x"}},
           doc("b.txt", "Texte B.")});
    skills::Request r;
    r.entry = true;
    r.skill = "corriger";
    script.answers = {"A corrigé", "B corrigé"};
    auto got = read(r);
    ASSERT_TRUE(got) << got.error();
    const std::string expected =
        "a.txt\n\nA corrigé\n\nb.txt\n\nB corrigé\n\nPas lu : archive.zip (archive).";
    EXPECT_EQ(got->answer, expected);
    EXPECT_EQ(shown(script.updates), expected);
    EXPECT_TRUE(got->cloud);
    // Only the texts read are counted, two words in each: the headers, the answers and the archive
    // that could not be read add nothing.
    EXPECT_EQ(got->words, 4u);
    const auto answers = inputs::per_file_answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].path, "/d/a.txt");
    EXPECT_EQ(answers[0].answer, "A corrigé");

    // A request on a single file must also clear the answers kept per file by the previous one, or
    // they would be taken for its own.
    store({doc("a.txt", "Texte A.")});
    ASSERT_TRUE(read(r));
    EXPECT_TRUE(inputs::per_file_answers().empty());
}

TEST_F(ReadFiles, ExtractionWithoutConsigneCallsNoModel) {
    store({doc("a.txt", "Le texte.")});
    skills::Request r;
    r.entry = true;
    r.skill = "extraire";
    auto got = read(r);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->answer, "Le texte.");
    // No model is called, so the reading isn't marked as cloud even though the settings choose the
    // remote engine.
    EXPECT_FALSE(got->cloud);
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(ReadFiles, LongDocumentNotesThenSynthesis) {
    // At 3.6 characters per token each paragraph is 30000 tokens, or 108000 characters. The blank
    // line between them is where the text is expected to be cut, which gives two parts.
    const std::string para(30000 * 18 / 5, 'x');
    store({doc("long.txt", para + "\n\n" + para)});
    skills::Request r;
    r.entry = true;
    r.skill = "resumer";
    // Three calls are expected: notes on each part, then a synthesis made from the notes. The
    // reset removes what was shown before, so only the synthesis stays on the page.
    script.answers = {"- note 1", "- note 2", "Synthèse."};
    auto got = read(r);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->parts, 2u);
    EXPECT_EQ(got->answer, "Synthèse.");
    EXPECT_EQ(shown(script.updates), "Synthèse.");
    std::vector<std::string> labels;
    bool detail = false, reset = false;
    for (const auto& u : script.updates) {
        if (auto* p = std::get_if<ru::Progress>(&u)) labels.push_back(p->label);
        if (auto* d = std::get_if<ru::Detail>(&u))
            detail = d->text == "lu en 2 parties par l'IA cloud";
        if (auto* x = std::get_if<ru::Reset>(&u)) reset = x->text.empty();
    }
    EXPECT_TRUE(detail);
    EXPECT_TRUE(reset);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0], "Partie 1 sur 2");
    // The time left appears from the second part on; the first label has none.
    EXPECT_TRUE(labels[1].starts_with("Partie 2 sur 2 · environ ")) << labels[1];
    EXPECT_EQ(labels[2], "Synthèse des parties");
    ASSERT_EQ(script.calls.size(), 3u);
    EXPECT_TRUE(
        script.calls[0][0].content.starts_with("Tu lis la partie 1 sur 2 d'un long document"));
    // The part holds exactly the first paragraph, without the blank line that followed it.
    EXPECT_EQ(script.calls[0][1].content, "<texte>\n" + para + "\n</texte>");
    EXPECT_NE(script.calls[2][1].content.find(
                  "Notes prises en lisant « long.txt » en 2 parties :\n\nPartie 1\n- note 1"),
              std::string::npos);
}

TEST_F(ReadFiles, WholeTextPartsAreJoinedAndAStopEndsTheReading) {
    // Each paragraph is 2000 tokens, or 7200 characters. Three parts in the result mean that no
    // two paragraphs share one, and the answers are joined in order with a blank line between
    // them.
    const std::string para(2000 * 18 / 5, 'y');
    store({doc("t.txt", para + "\n\n" + para + "\n\n" + para)});
    skills::Request r;
    r.entry = true;
    r.skill = "traduire";
    script.answers = {"un", "deux", "trois"};
    // 8 GiB: the estimate's expected answer (the local whole-text budget, 2846) stays within the
    // cloud's answer limit.
    ram = 8;
    auto got = read(r);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->answer, "un\n\ndeux\n\ntrois");
    EXPECT_EQ(got->parts, 3u);

    // A summon during the second call stops the reading before the third part.
    script = Script{};
    int n = 0;
    script.during_call = [&n] {
        if (++n == 2) os::summon_generation().fetch_add(1);
    };
    got = read(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Arrêté.");
    EXPECT_EQ(script.calls.size(), 2u);
}

TEST_F(ReadFiles, FollowUpEditsThePreviousAnswerForSeveralInputs) {
    store({doc("a.txt", "A"), doc("b.txt", "B")});
    skills::Request r;
    r.entry = true;
    r.skill = "corriger";  // one input per file
    // The last message is the new demand and the two before it are the earlier exchange. The skill
    // would give one call per file, but a follow-up works on the previous answer and makes a
    // single call.
    r.history = {{"user", "fais un résumé", {}},
                 {"assistant", "Résumé ancien", {}},
                 {"user", "plus court", {}}};
    script.answers = {"Court"};
    auto got = read(r);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->answer, "Court");
    ASSERT_EQ(script.calls.size(), 1u);
    // The messages are joined because the test only requires the old answer and the demand to be
    // sent, not which message carries them.
    std::string all;
    for (const auto& m : script.calls[0]) all += m.content + "\n";
    EXPECT_NE(all.find("Résumé ancien"), std::string::npos);
    EXPECT_NE(all.find("Modifie ce texte selon cette demande : plus court"), std::string::npos);
}

TEST_F(ReadFiles, RecordingsAreReadOnceAndKeptInTheStore) {
    // The path has a doubled slash, and the text read must still reach this entry of the store:
    // the second request finds it there, so the reader runs once for both.
    store({CapturedFile{"r.m4a", "/d//r.m4a", FileContent{Audio{std::nullopt, 30}}}});
    skills::Request r;
    r.entry = true;
    r.skill = "resumer";
    int readings = 0;
    auto seams = seams_of(script);
    seams.read_locally = [&](const CapturedFile&, const llm::RunSink&, const StopCheck&,
                             llm::Engine&) -> std::expected<std::string, std::string> {
        ++readings;
        return "bonjour à tous";
    };
    auto sink = [this](llm::RunUpdate u) { script.updates.push_back(u); };
    ASSERT_TRUE(
        read_request_files(r, skill_of(r), cloud_settings(), sink, engine, until_summon(), seams));
    ASSERT_TRUE(std::holds_alternative<ru::Engine>(script.updates.front()));
    ASSERT_TRUE(
        read_request_files(r, skill_of(r), cloud_settings(), sink, engine, until_summon(), seams));
    EXPECT_EQ(readings, 1);
    auto small = seams;
    small.ram_gb = [] { return 6.0; };
    // The recording is stored again without its text, since a kept text would need no local
    // reading. With 6 GB the whole request is refused, even though a.txt could be read.
    store({CapturedFile{"r.m4a", "/d/r.m4a", FileContent{Audio{std::nullopt, 30}}},
           doc("a.txt", "A")});
    EXPECT_TRUE(
        read_request_files(r, skill_of(r), cloud_settings(), sink, engine, until_summon(), small)
            .error()
            .starts_with("Les enregistrements et les PDF scannés se lisent"));
}

}  // namespace
}  // namespace lumova::documents
