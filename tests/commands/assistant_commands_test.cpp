// The assistant, profile and suggestion commands through the table, in a home of the test's own.
#include "commands/assistant_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "commands/assistant_hooks.hpp"
#include "commands/support.hpp"
#include "context/store.hpp"
#include "i18n/ui_language_guard.hpp"
#include "shell/app_impl.hpp"
#include "shell/tray.hpp"
#include "util/text.hpp"

namespace cmd = lumova::commands;
using lumova::test::call;
using lumova::test::Json;
using lumova::test::table_dispatcher;
using lumova::test::table_dispatcher_lending;
using lumova::test::TempHome;

namespace {

// An app with no window, for the state a body reads.
lumova::shell::App bare_app() {
    return lumova::shell::App(std::make_shared<lumova::shell::AppImpl>());
}

// Counts the delayed site readings the profile asks for, from its construction on.
struct RefreshCounter {
    // Sets the shared count back to zero, so a test has to create one before the first command it
    // wants counted.
    RefreshCounter() { count().store(0); }
    // Static because the hook that increments it lives in a dispatcher shared by the tests, which
    // outlives any single counter.
    static std::atomic<int>& count() {
        static std::atomic<int> n{0};
        return n;
    }
};

// The dispatcher is built on the first call and kept for the whole process, so its hook captures
// nothing from a test. A name that no row handles becomes an ordinary error, leaving callers one
// kind of failure to check.
cmd::CommandResult run(const std::string& name, Json args = Json::object()) {
    static const auto dispatcher = [] {
        cmd::CommandHooks h;
        h.schedule_context_refresh = [](lumova::shell::App&) { ++RefreshCounter::count(); };
        return table_dispatcher_lending(std::move(h));
    }();
    auto r = call(*dispatcher, name, std::move(args));
    if (!r) return std::unexpected("non traitée");
    return *r;
}

}  // namespace

TEST(SetProfile, NormalisesAndReplacesTheWholeProfile) {
    TempHome home;
    RefreshCounter refreshes;
    const std::string long_name = "  " + std::string(100, 'e') + "  ";
    std::string signature;
    // 350 two-byte letters make 700 bytes, so a limit counted in bytes would give a different
    // result from the 300 characters expected below.
    for (int i = 0; i < 350; ++i) signature += "é";
    auto r = run("set_profile",
                 {{"profile",
                   {{"name", long_name},
                    {"signature", signature},
                    {"sites", {"  ", " a.fr ", "", "b.fr", "c.fr", "d.fr", "e.fr", "f.fr"}}}}});
    ASSERT_TRUE(r) << r.error();
    const Json p = home.stored().at("profile");
    // The spaces are removed before the cut to 80; cutting first would let the two leading ones
    // take up places and leave 78 letters.
    EXPECT_EQ(p.at("name"), std::string(80, 'e'));
    EXPECT_EQ(lumova::util::scalar_count(p.at("signature").get<std::string>()), 300u);
    // Blank sites are dropped before the limit of five applies. Taking the first five entries as
    // sent would keep only a.fr, b.fr and c.fr; here f.fr alone is over the limit.
    EXPECT_EQ(p.at("sites"), Json({"a.fr", "b.fr", "c.fr", "d.fr", "e.fr"}));
    EXPECT_EQ(refreshes.count(), 1);

    // The same sites after normalisation: saved, no reading.
    r = run("set_profile", {{"profile", {{"sites", {"a.fr", "b.fr ", "c.fr", "d.fr", "e.fr"}}}}});
    ASSERT_TRUE(r);
    // Sites are compared once normalised, so the space after "b.fr " does not count as a change
    // and no new reading is asked for.
    EXPECT_EQ(refreshes.count(), 1);
    // Only a name: every other field empty, register auto.
    r = run("set_profile", {{"profile", {{"name", "Alice"}}}});
    ASSERT_TRUE(r);
    const Json q = home.stored().at("profile");
    EXPECT_EQ(q.at("name"), "Alice");
    EXPECT_EQ(q.at("signature"), "");
    EXPECT_EQ(q.at("sites"), Json::array());
    EXPECT_EQ(q.at("register"), "auto");
    // Going from five sites to none is also a change, hence a second refresh.
    EXPECT_EQ(refreshes.count(), 2);
}

TEST(SetProfile, BadRecordChangesNothing) {
    TempHome home;
    auto r = run("set_profile", {{"profile", {{"name", 3}}}});
    ASSERT_FALSE(r);
    // Searches for the reason only, leaving free whatever the message puts around it.
    EXPECT_NE(r.error().find("invalid type: integer `3`, expected a string"), std::string::npos)
        << r.error();
}

TEST(Setters, SendToSuggestionAndSkillMode) {
    TempHome home;
    struct Case {
        const char* target;
        Json stored;
    };
    // Names must match exactly, so "Gmail" is not accepted. The command still succeeds and stores
    // null. "sms" comes after a valid target on purpose: it shows that an unknown name clears the
    // earlier choice.
    for (const Case& c : {Case{"Gmail", nullptr}, Case{"whatsapp", "whatsapp"},
                          Case{"mailto", "mailto"}, Case{"sms", nullptr}}) {
        ASSERT_TRUE(run("set_send_to", {{"target", c.target}}));
        EXPECT_EQ(home.stored().at("sendTo"), c.stored) << c.target;
    }
    // A target is set first so that the next call, with no argument, has something to clear.
    ASSERT_TRUE(run("set_send_to", {{"target", "gmail"}}));
    ASSERT_TRUE(run("set_send_to", Json::object()));
    EXPECT_EQ(home.stored().at("sendTo"), nullptr);

    ASSERT_TRUE(run("set_suggestion", {{"id", "a"}, {"enabled", false}}));
    ASSERT_TRUE(run("set_suggestion", {{"id", "b"}, {"enabled", false}}));
    ASSERT_TRUE(run("set_suggestion", {{"id", "a"}, {"enabled", false}}));
    // Disabling "a" a second time neither duplicates it nor leaves it in place: it moves to the
    // end, behind "b".
    EXPECT_EQ(home.stored().at("disabledSuggestions"), Json({"b", "a"}));
    ASSERT_TRUE(run("set_suggestion", {{"id", "b"}, {"enabled", true}}));
    EXPECT_EQ(home.stored().at("disabledSuggestions"), Json({"a"}));

    ASSERT_TRUE(run("set_skill_mode", {{"skill", "resumer"}, {"mode", "auto"}}));
    // "auto" is stored as the absence of an entry, so choosing it for a skill without one leaves
    // the object empty, and choosing it later removes the entry.
    EXPECT_EQ(home.stored().at("skillModes"), Json::object());
    ASSERT_TRUE(run("set_skill_mode", {{"skill", "resumer"}, {"mode", "local"}}));
    ASSERT_TRUE(run("set_skill_mode", {{"skill", "resumer"}, {"mode", "remote"}}));
    EXPECT_EQ(home.stored().at("skillModes"), Json({{"resumer", "remote"}}));
    ASSERT_TRUE(run("set_skill_mode", {{"skill", "resumer"}, {"mode", "auto"}}));
    EXPECT_EQ(home.stored().at("skillModes"), Json::object());
}

// The states are stacked without being reset, which shows their priority: a reading in progress
// hides an error, and an error hides a sheet that is ready.
TEST(ContextStatus, FourShapes) {
    TempHome home;
    bool reading = false;
    std::optional<std::string> error;
    cmd::AssistantHooks s;
    // Both hooks capture by reference, so assigning to reading or error further down changes what
    // the next command sees.
    s.site_reading = [&] { return reading; };
    s.site_reading_error = [&] { return error; };
    auto app = bare_app();
    app.manage(std::make_shared<const cmd::AssistantHooks>(s));
    // Hides the file's own run, because this command needs the app that carries the hooks managed
    // above.
    auto run = [&app](const std::string& name) {
        auto r = call(table_dispatcher(), name, Json::object(), std::nullopt, app);
        return r ? *r : cmd::CommandResult(std::unexpected("non traitée"));
    };
    EXPECT_EQ(run("context_status")->dump(), R"({"state":"never"})");
    // A sheet with empty text counts as never read, even though it claims 2 pages.
    ASSERT_TRUE(lumova::context::store_sheet({"", 2, 5, {}, {}}));
    EXPECT_EQ(run("context_status")->dump(), R"({"state":"never"})");
    ASSERT_TRUE(lumova::context::store_sheet({"Fiche", 4, 1700000000000, {"a.fr"}, {}}));
    EXPECT_EQ(run("context_status")->dump(),
              R"({"state":"ready","readAtMs":1700000000000,"pages":4})");
    error = "Site injoignable.";
    EXPECT_EQ(run("context_status")->dump(), R"({"state":"error","message":"Site injoignable."})");
    reading = true;
    EXPECT_EQ(run("context_status")->dump(), R"({"state":"reading"})");
}

// The chip goes from absent to incomplete to complete. The second error names the first field that
// is lacking, and a full chip is accepted with null as the answer.
TEST(FollowAccept, RequiresTheChip) {
    auto r = run("follow_accept");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("follow"), std::string::npos);
    r = run("follow_accept", {{"follow", {{"id", "agenda"}}}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("missing field `short`"), std::string::npos) << r.error();
    r = run(
        "follow_accept",
        {{"follow",
          {{"id", "agenda"}, {"short", "s"}, {"label", "l"}, {"reminder", false}, {"text", "t"}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, nullptr);
}

TEST(SkillChoices, UnknownSkillAndTranslation) {
    lumova::i18n::testing::UiLanguageGuard french("fr");
    EXPECT_EQ(*run("skill_choices", {{"skill", "inconnue"}}), Json::array());
    auto all = run("skill_choices", {{"skill", "traduire"}});
    ASSERT_TRUE(all);
    ASSERT_TRUE(all->is_array());
    EXPECT_FALSE(all->empty());
    // With the interface in French and no text given, French is not offered as a target.
    for (const auto& c : *all) EXPECT_NE(c.get<std::string>(), "Français");
    // The same skill with an English text returns an empty list: here the text decides, and no
    // choice is left to show.
    EXPECT_EQ(*run("skill_choices", {{"skill", "traduire"},
                                     {"text",
                                      "The meeting is moved to next Tuesday, please confirm your "
                                      "attendance with the whole team before Friday."}}),
              Json::array());
}

// A result without a date is not an error: the command succeeds and null means there is nothing to
// suggest.
TEST(FollowSuggestionRow, AnswersNullWithoutADate) {
    EXPECT_EQ(*run("follow_suggestion", {{"result", "Merci beaucoup."}}), nullptr);
}
