// Opening a proposal: the iCalendar text (exact bytes, then read back by libical), the checks on
// what the page hands back, the settings and the bar afterwards, and the real desktop opener.
#include "agenda/open.hpp"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include "commands/support.hpp"
#include "i18n/ui_language_guard.hpp"
#include "os/launch.hpp"
#include "settings/settings.hpp"
#include "util/text.hpp"

namespace ag = lumova::agenda;
namespace st = lumova::settings;
namespace fs = std::filesystem;
using lumova::test::TempHome;
using namespace std::chrono;

namespace {

// The notes contain a line feed, a comma, a semicolon and a backslash, the characters the calendar
// format needs escaped. Start and end are wall-clock times without a zone.
ag::Event sample_event() {
    ag::Event e;
    e.title = "Point projet avec Julie";
    e.location = "Salle B, 2e étage";
    e.notes = "Ordre du jour :\nbudget, planning; risques \\ divers";
    e.start = "2026-03-11T14:00:00";
    e.end = "2026-03-11T14:30:00";
    e.google_url = "https://calendar.google.com/calendar/render?action=TEMPLATE";
    e.outlook_url = "https://outlook.office.com/calendar/0/deeplink/compose";
    e.text = "Point projet avec Julie";
    return e;
}

// Stands in for the outside world: it records what was opened and how often the pending action was
// closed and the popup dismissed, and can make the opener fail on demand.
struct Opened {
    std::vector<std::string> targets;
    std::optional<std::string> error;
    int closed = 0, dismissed = 0;
    fs::path cache;
    // The callbacks capture this, so the Opened object must stay in place and outlive the seams it
    // hands out.
    ag::OpenSeams seams() {
        ag::OpenSeams s;
        s.open = [this](const std::string& t) -> std::expected<void, std::string> {
            // Checked before the push, so targets lists only the openings that succeeded.
            if (error) return std::unexpected(*error);
            targets.push_back(t);
            return {};
        };
        s.close_pending_action = [this] { ++closed; };
        s.dismiss_popup = [this] { ++dismissed; };
        // With no folder given the seam stays unset, and the calendar file then lands in the cache
        // under the temporary home.
        if (!cache.empty()) s.cache_dir = [this] { return cache; };
        return s;
    }
};

// Reads the first property of the given kind. "<absent>" means there is no such property, and an
// empty string means it exists without a value. The text is copied because libical keeps ownership
// of the pointer, which dies with the component.
std::string text_of(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(event, kind);
    if (p == nullptr) return "<absent>";
    const char* v = nullptr;
    switch (kind) {
        case ICAL_SUMMARY_PROPERTY:
            v = icalproperty_get_summary(p);
            break;
        case ICAL_LOCATION_PROPERTY:
            v = icalproperty_get_location(p);
            break;
        default:
            v = icalproperty_get_description(p);
            break;
    }
    return v ? v : "";
}

}  // namespace

TEST(Ics, EscapedTexts) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A CR LF pair becomes one \n and not two, and a lone CR counts as a line break as well. The
    // tab survives while the other control characters, 0x7f included, are dropped.
    const Case cases[] = {
        {"a\\b;c,d\ne", "a\\\\b\\;c\\,d\\ne"},
        {"ligne 1\r\nligne 2\rligne 3", "ligne 1\\nligne 2\\nligne 3"},
        {"tab\tgardé, cloche\x07 et nul\x1f partis\x7f", "tab\tgardé\\, cloche et nul partis"},
        {"", ""},
        {"été « ok »", "été « ok »"},
    };
    for (const auto& c : cases) EXPECT_EQ(ag::escape_ics_text(c.in), c.out) << c.in;
    EXPECT_EQ(ag::ics_date_time("2026-03-11T14:00:00"), "20260311T140000");
    for (const char* ok : {"2026-03-11T14:00:00", "0001-01-01T00:00:00"})
        EXPECT_TRUE(ag::is_wall_clock(ok)) << ok;
    // The shape is strict: a space for the T, missing seconds, a zone suffix or a letter among the
    // digits all fail. The last row starts with a valid time, but its line break would begin a new
    // property line in the file.
    for (const char* bad : {"2026-03-11 14:00:00", "2026-03-11T14:00", "2026-03-11T14:00:00Z",
                            "2026-03-11T14:00:0a", "", "2026-03-11T14:00:00\r\nX:1"})
        EXPECT_FALSE(ag::is_wall_clock(bad)) << bad;
}

TEST(Ics, ExactBytes) {
    auto e = sample_event();
    e.location = "";
    // Fixed time and number make the output repeatable. This UTC instant becomes 20260310T070509Z,
    // while the event's own times are written without the Z.
    const auto at = sys_days(2026y / March / 10d) + hours(7) + minutes(5) + seconds(9);
    EXPECT_EQ(ag::write_ics(e, 0xabcdef0012ULL, at),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//lumova//FR\r\nBEGIN:VEVENT\r\n"
              "UID:abcdef0012@lumova.io\r\nDTSTAMP:20260310T070509Z\r\n"
              "DTSTART:20260311T140000\r\nDTEND:20260311T143000\r\n"
              "SUMMARY:Point projet avec Julie\r\nLOCATION:\r\n"
              "DESCRIPTION:Ordre du jour :\\nbudget\\, planning\\; risques \\\\ divers\r\n"
              "END:VEVENT\r\nEND:VCALENDAR\r\n");
    // The number is written in hexadecimal without leading zeros, so 1 gives just "1" before the
    // "@".
    EXPECT_TRUE(ag::write_ics(e, 1, at).find("UID:1@lumova.io\r\n") != std::string::npos);
    const std::string long_title(600, 'x');
    e.title = long_title;
    // The title stays on one line of 608 characters, the 8 of "SUMMARY:" and the 600 that follow;
    // the writer does not fold.
    EXPECT_TRUE(ag::write_ics(e, 2, at).find("\r\nSUMMARY:" + long_title + "\r\n") !=
                std::string::npos);
}

TEST(Ics, ReadBackByLibical) {
    // The lambda fills the list so that it can be const. The second event mixes all three line
    // endings and has an empty location, which takes the other branch of the error check below.
    const std::vector<ag::Event> events = [] {
        std::vector<ag::Event> v{sample_event()};
        auto crlf = sample_event();
        crlf.title = "Titre, avec; tout \\ dedans";
        crlf.notes = "une\r\ndeux\rtrois\nquatre";
        crlf.location = "";
        v.push_back(crlf);
        return v;
    }();
    for (const auto& e : events) {
        // No number or time is passed, so these vary from run to run; only the parsed fields are
        // compared.
        const std::string ics = ag::write_ics(e);
        // The test owns this tree and frees it at the end of the pass. The components and
        // properties taken from it are borrowed and must not be used after that.
        icalcomponent* root = icalparser_parse_string(ics.c_str());
        ASSERT_NE(root, nullptr);
        // libical flags a property without value; the file keeps its empty LOCATION line, so
        // that is the one error allowed, and only then.
        std::vector<std::string> errors;
        // The parser reports bad content by adding error properties to the tree, so a non-null
        // root alone proves little. The position of the walk is kept inside the component, which
        // is why both calls must be given the same event.
        for (icalproperty* p = icalcomponent_get_first_property(
                 icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT),
                 ICAL_XLICERROR_PROPERTY);
             p != nullptr; p = icalcomponent_get_next_property(
                               icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT),
                               ICAL_XLICERROR_PROPERTY))
            errors.emplace_back(icalproperty_get_xlicerror(p));
        if (e.location.empty()) {
            ASSERT_EQ(errors.size(), 1u) << ics;
            EXPECT_NE(errors[0].find("LOCATION"), std::string::npos) << errors[0];
        } else {
            EXPECT_TRUE(errors.empty()) << ics;
        }
        // This count covers the whole tree, so equality with the errors of the event means there
        // are none outside it.
        EXPECT_EQ(icalcomponent_count_errors(root), static_cast<int>(errors.size())) << ics;
        EXPECT_EQ(icalrestriction_check(root), 1) << ics;
        icalcomponent* ev = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT);
        ASSERT_NE(ev, nullptr);
        std::string notes = e.notes;
        // Brings the expected notes to the single line ending the reader returns. CR LF must go
        // first: replacing CR first would turn "une\r\ndeux" into two line feeds.
        notes =
            lumova::util::replace_all(lumova::util::replace_all(notes, "\r\n", "\n"), "\r", "\n");
        EXPECT_EQ(text_of(ev, ICAL_SUMMARY_PROPERTY), e.title);
        // An empty value reads as no property at all.
        EXPECT_EQ(text_of(ev, ICAL_LOCATION_PROPERTY),
                  e.location.empty() ? "<absent>" : e.location);
        EXPECT_EQ(text_of(ev, ICAL_DESCRIPTION_PROPERTY), notes);
        const icaltimetype start = icalcomponent_get_dtstart(ev);
        const icaltimetype end = icalcomponent_get_dtend(ev);
        // The start must stay a floating time, neither UTC nor tied to a zone, so that 14:00 reads
        // as 14:00 wherever the file is opened.
        EXPECT_FALSE(icaltime_is_utc(start));
        EXPECT_EQ(icaltime_get_timezone(start), nullptr);
        EXPECT_EQ(start.year, 2026);
        EXPECT_EQ(start.hour, 14);
        EXPECT_EQ(end.minute, 30);
        icalcomponent_free(root);
    }
}

TEST(AgendaOpen, TargetsAndWhatTheyLeave) {
    struct Case {
        const char* target;
        const char* google;
        const char* error;  // nullptr: opened
    };
    // Target names are case-sensitive, and an unknown one is refused. The Google address must be
    // https; a value such as "--help" could otherwise be taken by an opener program as an option.
    // A null address keeps the one from sample_event.
    const Case cases[] = {
        {"google", "https://calendar.google.com/x", nullptr},
        {"outlook", nullptr, nullptr},
        {"Google", nullptr, "Agenda inconnu."},
        {"ICS", nullptr, "Agenda inconnu."},
        {"", nullptr, "Agenda inconnu."},
        {"google", "http://calendar.google.com/x", "Adresse refusée."},
        {"google", "file:///etc/passwd", "Adresse refusée."},
        {"google", "--help", "Adresse refusée."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + (c.google ? c.google : ""));
        // A new home for each row, so a calendar saved by one row cannot satisfy the next.
        TempHome home;
        // Pins the interface language, because the error texts are compared word for word in
        // French.
        lumova::i18n::testing::UiLanguageGuard french("fr");
        // Starts from a value that no row asks for, so a setting left alone can be told from one
        // that was saved.
        ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.calendar = "ics"; }));
        auto e = sample_event();
        if (c.google) e.google_url = c.google;
        Opened o;
        auto r = ag::agenda_open(e, c.target, o.seams());
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            EXPECT_TRUE(o.targets.empty());
            // Both counters only go up, so a sum of zero means that neither callback ran.
            EXPECT_EQ(o.closed + o.dismissed, 0);
            EXPECT_EQ(st::load_settings().calendar.value_or(""), "ics");
        } else {
            ASSERT_TRUE(r) << r.error();
            ASSERT_EQ(o.targets.size(), 1u);
            EXPECT_EQ(o.targets[0],
                      std::string(c.target) == "google" ? e.google_url : e.outlook_url);
            EXPECT_EQ(o.closed, 1);
            EXPECT_EQ(o.dismissed, 1);
            // A successful opening also saves its target as the preferred calendar.
            EXPECT_EQ(st::load_settings().calendar.value_or(""), c.target);
        }
    }
}

TEST(AgendaOpen, IcsFileWrittenInTheCacheAndReplaced) {
    TempHome home;
    Opened o;
    auto e = sample_event();
    ASSERT_TRUE(ag::agenda_open(e, "ics", o.seams()));
    const fs::path file = home.root / "cache" / "io.lumova.desktop" / "rendez-vous.ics";
    ASSERT_EQ(o.targets, (std::vector<std::string>{file.string()}));
    const std::string first = lumova::test::slurp(file);
    ASSERT_TRUE(ag::agenda_open(e, "ics", o.seams()));
    const std::string second = lumova::test::slurp(file);
    // Everything up to the first "@" ends with the event's identifier and stops before the time
    // stamp. A difference here therefore comes from a new identifier, not from the clock.
    EXPECT_NE(first.substr(0, first.find("@")), second.substr(0, second.find("@")));
    EXPECT_EQ(st::load_settings().calendar.value_or(""), "ics");
    // Nothing but the file in the folder: the write left no temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}),
              1);
}

TEST(AgendaOpen, IcsFailuresLeaveTheCalendar) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.calendar = "google"; }));
    auto e = sample_event();
    // Begins like a valid time, then carries a line break and a further property. It has to be
    // refused before anything is written, and the error quotes it with the line break escaped.
    e.start = "2026-03-11T14:00:00\r\nATTACH:x";
    Opened o;
    auto bad = ag::agenda_open(e, "ics", o.seams());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(),
              "invalid value: string \"2026-03-11T14:00:00\\r\\nATTACH:x\", expected a date and "
              "time YYYY-MM-DDTHH:MM:SS");
    EXPECT_FALSE(fs::exists(home.root / "cache" / "io.lumova.desktop" / "rendez-vous.ics"));

    // A file where the folder should be.
    fs::create_directories(home.root / "cache");
    { std::ofstream(home.root / "cache" / "io.lumova.desktop") << "x"; }
    // The cache folder cannot be created while a plain file holds its name, so the write fails
    // before the opener is reached.
    auto blocked = ag::agenda_open(sample_event(), "ics", o.seams());
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().empty());
    // Clears the obstacle; otherwise the next call would stop at the same point and never get to
    // the failing opener.
    fs::remove(home.root / "cache" / "io.lumova.desktop");

    // The opener fails: the written file stays, nothing else changes.
    o.error = "Impossible d'ouvrir le navigateur : non";
    auto unopened = ag::agenda_open(sample_event(), "ics", o.seams());
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error(), "Impossible d'ouvrir le navigateur : non");
    EXPECT_TRUE(fs::exists(home.root / "cache" / "io.lumova.desktop" / "rendez-vous.ics"));
    // The same recorder served all three failed calls, so this covers each of them.
    EXPECT_EQ(o.closed + o.dismissed, 0);
    EXPECT_EQ(st::load_settings().calendar.value_or(""), "google");
}

// Fixes the order after a successful opening: the pending action is closed, then the setting is
// saved, and only then is the popup dismissed. A failing save therefore leaves the first step done
// and the last one undone.
TEST(AgendaOpen, ASaveFailingAfterTheOpeningAnswersItsText) {
    TempHome home;
    ASSERT_TRUE(st::update_settings([](st::Settings& s) { s.calendar = "google"; }));
    // The file has to go first, since a directory cannot be created over it. The child folder
    // makes that directory non-empty, so a rename cannot replace it either.
    fs::remove(home.settings_file());
    fs::create_directories(home.settings_file() / "bloque");
    Opened o;
    auto r = ag::agenda_open(sample_event(), "outlook", o.seams());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(o.targets.size(), 1u);  // opened already
    EXPECT_EQ(o.closed, 1);           // and closed as sent
    EXPECT_EQ(o.dismissed, 0);        // the bar stays
    // The directory has a child, which a plain remove would refuse to delete.
    fs::remove_all(home.settings_file());
}

// The desktop's own opener with a private configuration: the calendar file and the two kinds of
// link each reach the program the configuration names (a recorder), never anything real.
TEST(AgendaOpen, RealOpenerFollowsTheDesktopConfiguration) {
    TempHome home;
    lumova::test::Recorder recorder(home.root, {"calendrier", "navigateur", "courrier", "secours"});
    const fs::path apps = home.root / "data" / "applications";
    fs::create_directories(apps);
    // Writes one desktop entry that ties a program to a MIME type; a link scheme is expressed as
    // an x-scheme-handler type. %f passes a file path and %u an address. The temporary stream
    // closes at the end of the statement, so the entry is complete on return.
    auto entry = [&](const char* name, const char* program, const char* field, const char* types) {
        std::ofstream(apps / name) << "[Desktop Entry]\nType=Application\nName=" << program
                                   << "\nExec=" << (recorder.bin / program).string() << " " << field
                                   << "\nMimeType=" << types << "\n";
    };
    entry("lumova-test-calendar.desktop", "calendrier", "%f", "text/calendar;");
    entry("lumova-test-browser.desktop", "navigateur", "%u", "x-scheme-handler/https;");
    entry("lumova-test-mail.desktop", "courrier", "%u", "x-scheme-handler/mailto;");
    fs::create_directories(home.root / "config");
    // An entry only declares what a program can open; this list makes it the default for the type.
    std::ofstream(home.root / "config" / "mimeapps.list")
        << "[Default Applications]\ntext/calendar=lumova-test-calendar.desktop\n"
           "x-scheme-handler/https=lumova-test-browser.desktop\n"
           "x-scheme-handler/mailto=lumova-test-mail.desktop\n";
    // The machine's real opener, first on PATH; any fallback it would try is a recorder too.
    // A script, not a link, so that nothing written over it reaches the machine's own.
    std::ofstream(recorder.bin / "xdg-open") << "#!/bin/sh\nexec /usr/bin/xdg-open \"$@\"\n";
    // The PATH lookup needs the execute bit to run the script.
    fs::permissions(recorder.bin / "xdg-open", fs::perms::owner_all);
    ::setenv("BROWSER", (recorder.bin / "secours").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("DESKTOP_SESSION");
    ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    // xdg-open passes over graphical handlers when no display is announced, so a name is supplied
    // if the environment has none. An existing value is kept.
    if (!std::getenv("DISPLAY")) ::setenv("DISPLAY", ":lumova-none", 1);

    ag::OpenSeams seams;
    // Hands the target to the application's own launcher, so the chain down to the desktop
    // configuration is exercised.
    seams.open = [](const std::string& t) { return lumova::os::open_external(t); };
    auto e = sample_event();
    ASSERT_TRUE(ag::agenda_open(e, "ics", seams));
    ASSERT_TRUE(ag::agenda_open(e, "google", seams));
    ASSERT_TRUE(lumova::os::open_external("mailto:a%40b.fr?subject=x"));
    const auto records = recorder.records(3);
    ASSERT_EQ(records.size(), 3u);
    // The launched programs may log in any order, so records are looked up by their first line,
    // the program called, with its first argument as the value.
    std::map<std::string, std::string> by_program;
    for (const auto& r : records) {
        ASSERT_GE(r.size(), 2u);
        by_program[r[0]] = r[1];
    }
    const fs::path file = home.root / "cache" / "io.lumova.desktop" / "rendez-vous.ics";
    EXPECT_EQ(by_program["call calendrier"], "arg " + file.string());
    EXPECT_EQ(by_program["call navigateur"], "arg " + e.google_url);
    EXPECT_EQ(by_program["call courrier"], "arg mailto:a%40b.fr?subject=x");
    // The fallback browser was never called, which shows that the desktop entries made the choice.
    EXPECT_EQ(by_program.count("call secours"), 0u);
    ::unsetenv("BROWSER");
    ::unsetenv("XDG_DATA_DIRS");
}

// Through the command table: the event's reader and the target check.
TEST(AgendaOpenRow, ReadsTheEventAndRefusesUnknownTargets) {
    TempHome home;
    lumova::i18n::testing::UiLanguageGuard french("fr");
    auto& d = lumova::test::table_dispatcher();
    lumova::test::Json event = ag::event_to_json(sample_event());
    // The event is complete here, so the refusal can only come from the capital letter in the
    // target.
    auto unknown = lumova::test::call(d, "agenda_open", {{"event", event}, {"target", "Outlook"}});
    // The answer has two layers: the outer one must be present before the inner result can be
    // asked for its error.
    ASSERT_TRUE(unknown && !unknown->has_value());
    EXPECT_EQ(unknown->error(), "Agenda inconnu.");
    struct Case {
        lumova::test::Json event;
        const char* part;  // a piece of the reading error
    };
    // Each variant is a copy with one change, so the error can be traced to that field alone.
    lumova::test::Json no_checks = event;
    no_checks.erase("checks");
    lumova::test::Json numeric = event;
    numeric["title"] = 3;
    // The rows cover a missing field, a wrong type, an array that is too short and a value that is
    // no structure at all. Each error must name what was found or what was expected.
    const Case cases[] = {
        {no_checks, "missing field `checks`"},
        {numeric, "invalid type: integer `3`, expected a string"},
        {lumova::test::Json::array({"a", "b"}),
         "invalid length 2, expected struct Event with 9 elements"},
        {"texte", "expected struct Event"},
    };
    for (const auto& c : cases) {
        // The target is a valid one, so only the reading of the event can fail.
        auto r = lumova::test::call(d, "agenda_open", {{"event", c.event}, {"target", "ics"}});
        ASSERT_TRUE(r && !r->has_value()) << c.event.dump();
        EXPECT_NE(r->error().find(c.part), std::string::npos) << r->error();
    }
    // Reading fails before any work starts, so none of these calls may leave a calendar file.
    EXPECT_FALSE(fs::exists(home.root / "cache" / "io.lumova.desktop" / "rendez-vous.ics"));
}
