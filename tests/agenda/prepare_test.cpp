// Agenda proposals: the event from the model's answer and the text's dates (today fixed), and the
// whole preparation with a scripted engine step.
#include "agenda/prepare.hpp"

#include <gtest/gtest.h>

#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "settings/settings.hpp"
#include "util/clock.hpp"

namespace ag = lumova::agenda;
namespace st = lumova::settings;
using lumova::test::TempHome;
using namespace std::chrono;

namespace {

// Passed straight to build_event, and given to the clock by FixedToday for agenda_prepare, so both
// routes agree on the day: "demain" gives 11 March, and 2 March is already past.
constexpr lumova::detect::Date today{2026y, March, 10d};  // a Tuesday

using Attempt = std::expected<std::string, lumova::llm::RunFailure>;

// Fixes the process-wide clock for one test. The destructor installs a SystemClock, not the clock
// that was there before, so two of these must not be nested: the inner one would unfreeze time for
// the outer.
class FixedToday {
public:
    FixedToday() {
        // sys_days counts in UTC, so this is 08:00 UTC, an hour that still falls on 10 March in
        // local zones from UTC-8 to UTC+14.
        lumova::util::set_clock(
            std::make_shared<lumova::util::FixedClock>(sys_days(today) + hours(8)));
    }
    ~FixedToday() { lumova::util::set_clock(std::make_shared<lumova::util::SystemClock>()); }
};

// Builds an event that is expected to succeed. A failure is recorded without stopping the test,
// and an empty Event comes back, so a table loop goes on to its next row.
ag::Event event_of(std::string_view text, std::string_view answer, bool reminder = false) {
    auto e = ag::build_event(text, reminder, answer, today);
    EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error());
    return e.value_or(ag::Event{});
}

}  // namespace

TEST(AgendaEvent, DatesTimesAndDurations) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    struct Case {
        const char* text;
        const char* answer;
        // A reminder without an hour gets the same 9:00 start as a meeting, but no remark about
        // it.
        bool reminder;
        const char* start;
        const char* end;
        // How many remarks the event must carry. A meeting with no hour in its text earns one; a
        // duration that is refused earns none.
        std::size_t checks;
    };
    // The first rows settle the start: a missing hour becomes 9:00, a past date gives way to a
    // later one (2 March is skipped for 20 March), yet a past date standing alone is kept. The
    // rest settle the length: integers from 5 to 600 are taken, so 23:30 plus 60 ends at 00:30 the
    // next day. Values of 4, 601, -30, 30.0, "30" or the largest unsigned 64-bit integer fall back
    // to 60 minutes, as does a missing one.
    const Case cases[] = {
        {"On se voit demain à 14h.", R"({"titre":"Point","duree_minutes":30})", false,
         "2026-03-11T14:00:00", "2026-03-11T14:30:00", 0},
        {"On se voit le 20 mars.", "{}", false, "2026-03-20T09:00:00", "2026-03-20T10:00:00", 1},
        {"À rendre le 20 mars.", "{}", true, "2026-03-20T09:00:00", "2026-03-20T10:00:00", 0},
        {"Le 2 mars à 10h, puis le 20 mars à 15h.", "{}", false, "2026-03-20T15:00:00",
         "2026-03-20T16:00:00", 0},
        {"C'était le 2 mars à 10h.", "{}", false, "2026-03-02T10:00:00", "2026-03-02T11:00:00", 0},
        {"Le 20 mars à 23h30.", R"({"duree_minutes":60})", false, "2026-03-20T23:30:00",
         "2026-03-21T00:30:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":4})", false, "2026-03-20T10:00:00",
         "2026-03-20T11:00:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":601})", false, "2026-03-20T10:00:00",
         "2026-03-20T11:00:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":5})", false, "2026-03-20T10:00:00",
         "2026-03-20T10:05:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":600})", false, "2026-03-20T10:00:00",
         "2026-03-20T20:00:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":30.0})", false, "2026-03-20T10:00:00",
         "2026-03-20T11:00:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":"30"})", false, "2026-03-20T10:00:00",
         "2026-03-20T11:00:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":-30})", false, "2026-03-20T10:00:00",
         "2026-03-20T11:00:00", 0},
        {"Le 20 mars à 10h.", R"({"duree_minutes":18446744073709551615})", false,
         "2026-03-20T10:00:00", "2026-03-20T11:00:00", 0},
    };
    for (const auto& c : cases) {
        // Several rows share the same text and differ only in the answer, so the trace needs both
        // to name the failing row.
        SCOPED_TRACE(std::string(c.text) + " " + c.answer);
        const auto e = event_of(c.text, c.answer, c.reminder);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.checks.size(), c.checks);
    }
    // The table only counts remarks; this pins the wording. With at(), a missing remark throws
    // instead of reading past the end.
    EXPECT_EQ(event_of("On se voit le 20 mars.", "{}").checks.at(0),
              "aucune heure trouvée : le rendez-vous est mis à 9 h.");
}

TEST(AgendaEvent, TextsSummaryAndLinks) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    // The object sits between two pieces of prose and must be found inside them. The padding
    // around the title and the place must be gone from the event, the text and both links.
    const auto e = event_of("On se voit demain à 14h.",
                            "Voici : {\"titre\":\" Café & thé \",\"lieu\":\"  Salle B  \","
                            "\"notes\":\"Ordre du jour\",\"duree_minutes\":30} Bonne journée.");
    EXPECT_EQ(e.title, "Café & thé");
    EXPECT_EQ(e.location, "Salle B");
    EXPECT_EQ(e.notes, "Ordre du jour");
    // The start and the end of the text are checked separately, which leaves whatever stands
    // between the date and the hours free.
    EXPECT_TRUE(e.text.starts_with("Café & thé\nMercredi 11 mars")) << e.text;
    EXPECT_TRUE(e.text.ends_with(", 14 h – 14 h 30\nLieu : Salle B\nOrdre du jour")) << e.text;
    // The ampersand of the title has to become %26, otherwise it would end the text parameter
    // early. Times are in compact form with no zone suffix, and the slash between start and end
    // stays unescaped.
    EXPECT_EQ(
        e.google_url,
        "https://calendar.google.com/calendar/"
        "render?action=TEMPLATE&text=Caf%C3%A9%20%26%20th%C3%A9"
        "&dates=20260311T140000/20260311T143000&location=Salle%20B&details=Ordre%20du%20jour");
    // The same event with other conventions: dashed ISO times whose colons are escaped as %3A, and
    // start and end as two separate parameters.
    EXPECT_EQ(
        e.outlook_url,
        "https://outlook.office.com/calendar/0/deeplink/compose?subject=Caf%C3%A9%20%26%20th%C3%A9"
        "&startdt=2026-03-11T14%3A00%3A00&enddt=2026-03-11T14%3A30%3A00&location=Salle%20B"
        "&body=Ordre%20du%20jour");

    // A blank title, a title of the wrong type and a missing title all lead to the same default,
    // and none of them makes the event fail.
    for (const char* answer : {R"({"titre":"   "})", R"({"titre":5})", "{}"}) {
        const auto d = event_of("Le 20 mars à 10h.", answer);
        EXPECT_EQ(d.title, "Rendez-vous") << answer;
        EXPECT_EQ(d.location, "");
        EXPECT_EQ(d.notes, "");
        // "&location=&details=" is 10 + 9 = 19 characters long, so finding it at size - 19 proves
        // that the link ends there and that empty fields keep their parameters.
        EXPECT_EQ(d.google_url.find("&location=&details="), d.google_url.size() - 19)
            << d.google_url;
    }
}

// With 10 March 2026 a Tuesday, the 12th is a Thursday and the 16th a Monday, so two mentions are
// wrong. The 15th really is a Sunday and adds nothing. Remarks follow the order of the text.
TEST(AgendaEvent, WrongWeekdaysAreEachReported) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    const auto e = event_of(
        "Rendez-vous mardi 12 mars à 10h, sinon vendredi 16 mars, ou dimanche 15 mars.", "{}");
    ASSERT_EQ(e.checks.size(), 2u);
    // Only the beginning and the end of this remark are fixed, because this mention also has an
    // hour and the test leaves open whether the quotation includes it.
    EXPECT_TRUE(e.checks[0].starts_with("« mardi 12 mars")) << e.checks[0];
    EXPECT_TRUE(e.checks[0].ends_with(" : le 12 mars est un jeudi, pas un mardi.")) << e.checks[0];
    EXPECT_EQ(e.checks[1], "« vendredi 16 mars » : le 16 mars est un lundi, pas un vendredi.");
}

TEST(AgendaEvent, AnswersThatAreNoObject) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    const std::string_view failed = "lumova n'a pas su préparer le rendez-vous : réessaie.";
    // Four ways to have no usable object: no braces, braces in the wrong order, a key without
    // quotes, which is not valid JSON, and valid JSON that is an array. The text has a good date,
    // so the answer alone causes the failure.
    for (const char* answer : {"pas de JSON", "} puis {", "{titre: 1}", "[1, 2]"}) {
        auto e = ag::build_event("Le 20 mars à 10h.", false, answer, today);
        ASSERT_FALSE(e) << answer;
        EXPECT_EQ(e.error(), failed) << answer;
    }
    // The reverse case: the answer is a valid object but the text has no date, and the error says
    // so instead of asking for a retry.
    auto none = ag::build_event("Sans date aucune.", false, "{}", today);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Aucune date trouvée dans le texte.");
}

namespace {

// Plays the engine from a script and records what the preparation asks of it. The seams capture
// this, so the harness must stay in place and outlive any seams taken from it.
struct Harness {
    // One entry per expected engine call, used in order. A call beyond the script makes at()
    // throw.
    std::vector<Attempt> answers;
    std::vector<std::vector<lumova::llm::ChatMessage>> calls;
    std::vector<lumova::llm::ChatOptions> options;
    std::vector<lumova::routing::RequestSize> sizes;
    // What the entry's files contain; nullopt plays files that can no longer be read.
    std::optional<std::string> files;
    // Tracking calls as short strings in one list, so that a single comparison checks their order
    // as well as their content.
    std::vector<std::string> tracked;

    ag::AgendaSeams seams() {
        ag::AgendaSeams s;
        s.offline = [] { return false; };
        s.entry_texts = [this] { return files; };
        s.select.attempt = [this](lumova::llm::Engine&, const st::Settings&,
                                  const std::vector<lumova::llm::ChatMessage>& m,
                                  const lumova::llm::ChatOptions& o, bool remote, bool,
                                  const lumova::llm::RunSink& sink) -> Attempt {
            // Recorded before the answer is looked up, because the index comes from the size: the
            // first call makes it 1 and reads answers[0].
            calls.push_back(m);
            options.push_back(o);
            sink(lumova::llm::run_update::Engine{remote ? "cloud" : "local"});
            Attempt a = answers.at(calls.size() - 1);
            // A failed attempt announces its engine but sends no text, so nothing suggests that an
            // answer had begun.
            if (a) sink(lumova::llm::run_update::Delta{*a});
            return a;
        };
        s.select.start_probe = [] {};
        s.select.limits = [this](const st::Settings&, bool, const lumova::routing::RequestSize& r) {
            sizes.push_back(r);
            return 2;
        };
        s.start_tracking = [this](std::size_t words, bool entry) {
            tracked.push_back("start " + std::to_string(words) + (entry ? " entry" : ""));
            // A real context and not a null pointer, since set_pending below reads engines() and
            // first_answer() from the one it is given.
            return std::make_shared<lumova::telemetry::ActionContext>();
        };
        s.set_pending = [this](auto context, bool local) {
            tracked.push_back(std::string("pending ") + (local ? "local" : "cloud") + " engines " +
                              std::to_string(context->engines()) +
                              (context->first_answer() ? " answered" : ""));
        };
        s.track_failure = [this](auto) { tracked.push_back("erreur"); };
        return s;
    }
    // Seams are rebuilt on each call while the records stay in the harness, so a second go would
    // continue the script and add to the same lists.
    std::expected<ag::Event, std::string> go(std::optional<std::string> text, bool reminder = false,
                                             bool entry = false) {
        lumova::llm::Engine engine;
        return ag::agenda_prepare(engine, std::move(text), reminder, entry, seams());
    }
};

// Writes into the current home, so a TempHome must already exist. The flag reads backwards at
// first sight: with onboarded true the preparation stops and asks for an account, with false it
// goes on to the engine.
void cloud_settings(bool signed_out = false) {
    auto saved = st::update_settings([&](st::Settings& s) {
        s.engine_mode = st::EngineMode::Remote;
        s.remote_url = "http://127.0.0.1:9";
        s.onboarded = signed_out;
    });
    // An ASSERT inside a helper leaves only the helper; the calling test carries on with the
    // failure recorded.
    ASSERT_TRUE(saved) << saved.error();
}

}  // namespace

TEST(AgendaPrepare, OneCallWithItsRequestThenTheEvent) {
    TempHome home;
    FixedToday fixed;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    cloud_settings();
    Harness h;
    h.answers.push_back(
        Attempt(R"({"titre":"Point chantier","lieu":"","duree_minutes":45,"notes":""})"));
    // 41 characters but 42 bytes, because the accented letter takes two in UTF-8, and 9 words. The
    // sizes and the tracking below depend on these counts.
    const std::string text = "On se voit demain à 14h pour le chantier.";
    auto e = h.go(text);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->start, "2026-03-11T14:00:00");
    EXPECT_EQ(e->end, "2026-03-11T14:45:00");
    // Must stop the test here, as the lines below index the first call directly.
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_EQ(h.calls[0][0].role, "system");
    EXPECT_TRUE(h.calls[0][0].content.starts_with("Tu prépares un rendez-vous d'agenda"));
    EXPECT_TRUE(h.calls[0][0].content.ends_with("N'invente rien. Écris le titre en français."));
    EXPECT_EQ(h.calls[0][1].content, "<texte>\n" + text + "\n</texte>");
    const auto& o = h.options[0];
    ASSERT_TRUE(o.response_schema);
    // Comparing the dump checks the order of the keys too. It is not alphabetical, so the schema
    // has to be held in a JSON type that keeps insertion order.
    EXPECT_EQ(
        o.response_schema->dump(),
        R"({"type":"object","properties":{"titre":{"type":"string"},"lieu":{"type":"string"},)"
        R"("duree_minutes":{"type":"integer"},"notes":{"type":"string"}},)"
        R"("required":["titre","lieu","duree_minutes","notes"]})");
    EXPECT_EQ(o.temperature, 0.0f);
    // Integer division: 41 / 2 = 20, plus 400 gives 420 tokens. This cap is separate from the 200
    // output tokens announced to the limits below.
    EXPECT_EQ(o.max_tokens, 41u / 2 + 400);
    EXPECT_FALSE(o.think);
    ASSERT_FALSE(h.sizes.empty());
    EXPECT_EQ(h.sizes[0].output_tokens, 200u);
    EXPECT_EQ(h.sizes[0].characters, 41u);
    // The full sequence of a success: a start with the word count, then the pending context, and
    // no failure entry.
    EXPECT_EQ(h.tracked, (std::vector<std::string>{"start 9", "pending cloud engines 2 answered"}));
}

TEST(AgendaPrepare, FailuresInTheirOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        bool entry;
        std::optional<std::string> files;
        bool signed_out;
        std::vector<Attempt> answers;
        std::size_t calls;
        const char* error;
        // Empty when the failure comes before tracking starts; otherwise a start followed by
        // "erreur", with no pending entry.
        std::vector<std::string> tracked;
    };
    // The engine's own message has to reach the caller unchanged, unlike an unreadable answer,
    // which gets a general one.
    lumova::llm::RunFailure refused;
    refused.failure = {lumova::llm::ChatFailure::Kind::Failed,
                       "Le modèle a refusé la requête (500)."};
    // The first three rows stop before the engine, with no call and no tracking. The others cost
    // one call each, since a missing date is only reported once the model has answered. In "files
    // gone" a text is supplied, yet the missing files decide the result.
    const Case cases[] = {
        {"no text",
         std::nullopt,
         false,
         std::nullopt,
         false,
         {},
         0,
         "Aucun texte où lire la date.",
         {}},
        {"files gone",
         "ignoré",
         true,
         std::nullopt,
         false,
         {},
         0,
         "Les fichiers ne sont plus là : rappelle lumova dessus.",
         {}},
        {"signed out",
         "Le 20 mars à 10h.",
         false,
         std::nullopt,
         true,
         {},
         0,
         "[account_required] Crée ton compte gratuit pour continuer avec lumova.",
         {}},
        {"refused",
         "Le 20 mars à 10h.",
         false,
         std::nullopt,
         false,
         {std::unexpected(refused)},
         1,
         "Le modèle a refusé la requête (500).",
         {"start 5", "erreur"}},
        {"no object",
         "Le 20 mars à 10h.",
         false,
         std::nullopt,
         false,
         {Attempt("rien")},
         1,
         "lumova n'a pas su préparer le rendez-vous : réessaie.",
         {"start 5", "erreur"}},
        {"no date costs one call",
         "Rien de daté ici.",
         false,
         std::nullopt,
         false,
         {Attempt("{}")},
         1,
         "Aucune date trouvée dans le texte.",
         {"start 4", "erreur"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own home, so the signed-out settings of one cannot leak into the next.
        // It has to come before cloud_settings, which writes there.
        TempHome home;
        FixedToday fixed;
        lumova::i18n::testing::UiLanguageGuard french("fr");
        cloud_settings(c.signed_out);
        Harness h;
        h.answers = c.answers;
        h.files = c.files;
        auto e = h.go(c.text, false, c.entry);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), c.error);
        EXPECT_EQ(h.calls.size(), c.calls);
        EXPECT_EQ(h.tracked, c.tracked);
    }
}

// Both texts hold a usable future date, so the start shows which was read: 2 April at 9:00 would
// mean the argument, 20 March at 15:00 means the files.
TEST(AgendaPrepare, EntryReadsTheFilesAndIgnoresTheText) {
    TempHome home;
    FixedToday fixed;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    cloud_settings();
    Harness h;
    h.files = "Réunion le 20 mars à 15h.";
    h.answers.push_back(Attempt("{}"));
    // Taken out by hand because go() would build new seams with offline back to false.
    auto s = h.seams();
    s.offline = [] { return true; };
    lumova::llm::Engine engine;
    auto e = ag::agenda_prepare(engine, std::string("Le 2 avril à 9h."), true, true, s);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->start, "2026-03-20T15:00:00");
    EXPECT_EQ(h.calls.at(0).at(1).content, "<texte>\nRéunion le 20 mars à 15h.\n</texte>");
    // The reminder flag changes the opening of the system prompt, from "rendez-vous" to "rappel".
    EXPECT_TRUE(h.calls.at(0).at(0).content.starts_with("Tu prépares un rappel d'agenda"));
    EXPECT_EQ(h.tracked.at(0), "start 6 entry");
}
