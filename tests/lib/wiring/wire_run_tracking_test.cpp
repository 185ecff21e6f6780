// The request runner's tracking and usage as the program wires them: the file kind of a request
// on captured files, and the words each request adds to the usage statistics.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/run/run.hpp"
#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "inputs/store.hpp"
#include "lib/wire_actions.hpp"
#include "settings/settings.hpp"
#include "shell/json_store.hpp"
#include "stats/stats.hpp"
#include "telemetry/tracking.hpp"

namespace run = lumova::commands::run;
namespace docs = lumova::documents;
using lumova::test::Json;
using lumova::test::TempHome;

namespace {

using namespace lumova;

// Drives the program's own run hooks with the outside world replaced: captured files come from the
// input store, the file reading and the model answer are canned, and telemetry events land in a
// vector. The first test calls only the tracking hook and inspects the properties it builds. The
// second sends whole requests through the runner, then compares the statistics file before and
// after and reads the recorded action. Global seams and the input store are shared state, so the
// fixture installs the seams before each test and clears both afterwards.
docs::CapturedFile read_file(std::string name, docs::FileContent content) {
    return {name, "/dossier/" + name, std::move(content)};
}
// The name is kept beside the failure, so the extension can still give the kind when no file was
// readable.
docs::CapturedFile failed_file(std::string name) {
    return {name, "/dossier/" + name, docs::ReadFailure{"archive", "décompresse-la"}};
}
docs::FileContent text(std::string t) { return docs::Document{std::move(t)}; }

// The recorder and named() lock the same mutex, so an event arriving from another thread cannot
// disturb the search.
struct Captured {
    std::mutex m;
    std::vector<std::pair<std::string, Json>> events;
    // Returns copies, so the caller can inspect them after the lock is released.
    std::vector<Json> named(const std::string& name) {
        std::lock_guard l(m);
        std::vector<Json> out;
        for (auto& [n, p] : events)
            if (n == name) out.push_back(p);
        return out;
    }
};

class WireRunTracking : public ::testing::Test {
protected:
    void SetUp() override {
        stats::StatsSeams s;
        // Empty callbacks: no shell stands behind the App here, so nothing may try to notify a
        // window.
        s.stats_changed = [](shell::App&) {};
        s.show_toast = [](shell::App&, const stats::UsageSummary&) {};
        stats::set_stats_seams(std::move(s));
        // Drops an action left pending by an earlier test, which would otherwise be counted in
        // this one.
        telemetry::reset_tracking();
        telemetry::TrackingSeams t;
        t.record = [this](const std::optional<std::string>& name, Json props) {
            std::lock_guard l(captured.m);
            // An event without a name is kept under an empty one, so it cannot pass for an
            // "action".
            captured.events.emplace_back(name.value_or(""), std::move(props));
        };
        telemetry::set_tracking_seams(std::move(t));
    }
    void TearDown() override {
        inputs::set_inputs(std::nullopt);
        // The recorder captures this fixture, so it must be removed before the fixture is
        // destroyed.
        telemetry::set_tracking_seams({});
        telemetry::reset_tracking();
        stats::set_stats_seams({});
    }

    // The seconds saved in the lifetime totals (one per reworked word, three per written word).
    static double seconds_saved() {
        (void)shell::flush_all();
        std::ifstream in(stats::stats_path());
        // Before the first request there is no statistics file, which counts as zero seconds. The
        // flush above writes pending changes out, so the file is current when read.
        if (!in) return 0;
        return Json::parse(in)["lifetime"].value("secondsSaved", 0.0);
    }

    // One first-turn request through the wired hooks; files answered by `reading`.
    void go(const Json& request, std::optional<run::FilesAnswer> reading,
            const std::string& model_answer = "") {
        // Starts from the wired hooks and replaces only what would reach the network or a model;
        // tracking and usage stay the program's own. The assertions here leave only this helper,
        // so a failed request also shows up in the caller's checks.
        run::RunHooks s = lib::run_hooks(shell::App{nullptr});
        s.offline = [] { return false; };
        if (reading)
            s.read_request_files =
                [reading](const llm::RunSink& sink, llm::Engine&, const settings::Settings&,
                          const skills::Request&,
                          const skills::Skill*) -> std::expected<run::FilesAnswer, std::string> {
                // The answer goes both to the sink, as streamed text, and into the returned value,
                // as the runner expects from a real reading.
                sink(llm::run_update::Delta{reading->answer});
                return *reading;
            };
        s.select.attempt =
            [model_answer](
                llm::Engine&, const settings::Settings&, const std::vector<llm::ChatMessage>&,
                const llm::ChatOptions&, bool remote, bool,
                const llm::RunSink& sink) -> std::expected<std::string, llm::RunFailure> {
            // Announces the engine before the text, so the run knows which one answered.
            sink(llm::run_update::Engine{remote ? "remote" : "local"});
            sink(llm::run_update::Delta{model_answer});
            return model_answer;
        };
        s.select.start_probe = [] {};
        s.select.limits = [](const settings::Settings&, bool local, const routing::RequestSize&) {
            return local ? 0 : 1;
        };
        auto r = run::read_request(request);
        ASSERT_TRUE(r) << r.error();
        llm::Engine engine;
        auto done = run::run_request(
            engine, *r, [](std::string) {}, s);
        ASSERT_TRUE(done) << done.error();
    }

    Captured captured;
};

TEST_F(WireRunTracking, FileKindOfARequestOnCapturedFiles) {
    struct Case {
        const char* what;
        // No entry and an empty entry are different: none leaves the property out, while an empty
        // list gives "pdf".
        std::optional<std::vector<docs::CapturedFile>> files;
        std::optional<std::string> fichier;  // none: no such property
    };
    // Readable files decide first: an unreadable zip beside "Notes.MD" gives "word", which also
    // shows that the extension's case does not matter. A pdf and an xlsx, both readable, give
    // "plusieurs". With none readable the first name decides, so a pptx before a docx gives
    // "presentation".
    const std::vector<Case> cases = {
        {"one unreadable, the readable one counts",
         std::vector{failed_file("archive.zip"), read_file("Notes.MD", text("Bonjour"))}, "word"},
        {"two readable", std::vector{read_file("a.pdf", text("x")), read_file("b.xlsx", text("y"))},
         "plusieurs"},
        {"none readable: the first one's kind",
         std::vector{failed_file("Présentation.pptx"), failed_file("b.docx")}, "presentation"},
        {"no extension", std::vector{failed_file("sans-extension")}, "pdf"},
        {"picture", std::vector{read_file("photo.jpg", docs::Image{})}, "image"},
        {"recording", std::vector{read_file("appel.mp3", docs::Audio{})}, "audio"},
        {"scanned pages", std::vector{read_file("contrat.pdf", docs::Scan{})}, "scan"},
        {"mail", std::vector{read_file("message.eml", text("Objet"))}, "email"},
        {"an empty entry", std::vector<docs::CapturedFile>{}, "pdf"},
        {"no entry at all", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.files)
            inputs::set_inputs(inputs::Inputs{*c.files, inputs::EntrySource::Selection});
        else
            inputs::set_inputs(std::nullopt);
        auto context =
            lib::run_hooks(shell::App{nullptr}).start_action_tracking("corriger", "ecrire", 0, true, std::nullopt);
        ASSERT_TRUE(context) << c.what;
        const Json& p = context->properties;
        EXPECT_EQ(p.at("entree"), "fichier") << c.what;
        if (c.fichier)
            EXPECT_EQ(p.value("fichier", ""), *c.fichier) << c.what;
        else
            EXPECT_FALSE(p.contains("fichier")) << c.what;
        EXPECT_FALSE(p.contains("taille")) << c.what << ": files have no text of their own";
    }
    // A request on a text never has one, whatever the store holds.
    inputs::set_inputs(inputs::Inputs{{read_file("a.pdf", text("x"))}});
    // The same hook with three words and the files flag off: the stored pdf is ignored and the
    // size class "<50" appears.
    auto context =
        lib::run_hooks(shell::App{nullptr}).start_action_tracking("corriger", "ecrire", 3, false, std::nullopt);
    EXPECT_FALSE(context->properties.contains("fichier"));
    EXPECT_EQ(context->properties.at("taille"), "<50");
}

TEST_F(WireRunTracking, RequestsOnFilesCountTheReadingsWords) {
    TempHome home;
    i18n::testing::UiLanguageGuard french("fr");
    // The remote engine is selected in the temporary home's settings; the address is never
    // contacted because the model attempt is replaced.
    auto saved = settings::update_settings([](settings::Settings& s) {
        s.engine_mode = settings::EngineMode::Remote;
        s.remote_url = "http://127.0.0.1:9";
        s.onboarded = false;
    });
    ASSERT_TRUE(saved) << saved.error();
    // One stored docx serves every case. It gives the kind "word" for the two file requests, and
    // the text request must not count its words.
    inputs::set_inputs(inputs::Inputs{{read_file("rapport.docx", text("mots"))}});

    struct Case {
        const char* what;
        Json request;
        std::optional<run::FilesAnswer> reading;
        std::string model_answer;
        // At one second per reworked word, 700 words read give 700. A new text of four words gives
        // 4 x 3 = 12, although 5000 words were read. The third case splits on space, tab and
        // newline, so 4 words give 4.
        double seconds;      // added to the lifetime's seconds saved
        // The size class follows the input even where the seconds follow the answer: 700 gives
        // "200-1000", 5000 gives "5000+" and 4 gives "<50".
        std::string taille;  // of the action once it is used
    };
    const std::vector<Case> cases = {
        // Reworked in place: one second per word of the input, here the 700 words read.
        {"files reworked", Json{{"skill", "corriger"}, {"entry", true}},
         run::FilesAnswer{"Texte corrigé.", 700, 2, false}, "", 700, "200-1000"},
        // A new text: three seconds per word of the answer, not of the files.
        {"files, new text", Json{{"skill", "rediger"}, {"entry", true}},
         run::FilesAnswer{"Un deux trois quatre.", 5000, 3, true}, "", 12, "5000+"},
        // A text reworked in place counts the words of its text.
        {"text reworked", Json{{"skill", "corriger"}, {"text", "un deux\ttrois\nquatre"}},
         std::nullopt, "Un deux trois quatre.", 4, "<50"},
    };
    for (const auto& c : cases) {
        // Emptied for each case so that exactly one action can be expected below.
        captured.events.clear();
        // The lifetime total grows from case to case, so only the difference belongs to this
        // request.
        const double before = seconds_saved();
        go(c.request, c.reading, c.model_answer);
        EXPECT_DOUBLE_EQ(seconds_saved() - before, c.seconds) << c.what;
        // Closing supplies the outcome "insere" that the recorded action must carry, so it comes
        // before the events are read.
        telemetry::close_pending_action("insere");
        auto actions = captured.named("action");
        ASSERT_EQ(actions.size(), 1u) << c.what;
        EXPECT_EQ(actions[0].value("taille", ""), c.taille) << c.what;
        EXPECT_EQ(actions[0].value("issue", ""), "insere") << c.what;
        if (c.reading) {
            EXPECT_EQ(actions[0].value("fichier", ""), "word") << c.what;
            // The default of -1 matches no real count, so a missing property fails the comparison.
            EXPECT_EQ(actions[0].value("parties", -1), static_cast<int>(c.reading->parts))
                << c.what;
            EXPECT_EQ(actions[0].value("ia", ""), c.reading->local ? "local" : "cloud") << c.what;
        }
    }
}

}  // namespace
