// The command table: names, how each row runs, lookup, placeholders, argument decoding.
#include "commands/table.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <vector>

#include "commands/support.hpp"
#include "settings/settings.hpp"
#include "shell/permissions.hpp"

namespace cmd = lumova::commands;
using lumova::test::call;
using lumova::test::Json;
using lumova::test::table_dispatcher;
using lumova::test::TempHome;

namespace {

// Arguments that decode for every kind.
Json valid_args(const cmd::Row& row) {
    // Built from the row's own argument list, so a command that gains an argument of a known kind
    // needs no change in the tests that call it.
    Json args = Json::object();
    for (const cmd::ArgDef& a : row.args()) {
        switch (a.kind) {
            case cmd::ArgKind::Text:
                args[a.key] = "x";
                break;
            case cmd::ArgKind::Bool:
                args[a.key] = true;
                break;
            case cmd::ArgKind::Whole:
                // Zero fits unsigned arguments too; a negative number would be refused, as the
                // remove_file case with -1 shows.
                args[a.key] = 0;
                break;
            case cmd::ArgKind::Number:
                args[a.key] = 1.5;
                break;
            case cmd::ArgKind::TextList:
                args[a.key] = Json::array();
                break;
            case cmd::ArgKind::Record:
                args[a.key] = Json::object();
                break;
            case cmd::ArgKind::ValueSet:
                // The first allowed name is a valid choice for any set, provided the set is not
                // empty.
                args[a.key] = a.names.front();
                break;
            case cmd::ArgKind::Channel:
                // A channel travels as an object with this one key and a number; a bare integer is
                // refused as not being a channel.
                args[a.key] = {{"__lumovaChannel", 1u}};
                break;
            // A new required kind would land here as well and leave its key out, so calls built
            // from these arguments would answer "manquant" until it gets a case above.
            default:
                break;  // the kinds that admit null may be absent
        }
    }
    return args;
}

}  // namespace

// Walks the whole table once and splits it by how rows run. Adding, removing or renaming a
// command, or changing how it runs, means updating the totals or the async list below.
TEST(CommandTable, EightyNamesOnceSixtySevenSyncAndThirteenAsync) {
    std::set<std::string_view> names, async;
    int sync = 0;
    for (const cmd::Row& r : cmd::command_table()) {
        // insert reports false for a name already in the set, so a duplicate is named at the row
        // that repeats it.
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        if (r.runs == cmd::Runs::Async)
            async.insert(r.name);
        else
            ++sync;
        // Compares addresses: lookup has to return the table's own row, not an equal copy.
        EXPECT_EQ(cmd::find_command(r.name), &r) << r.name;
        // The bounds are those of the present names, from "run" with 3 bytes to
        // "set_dictation_direct_insert" with 27. A shorter or longer command name has to move
        // them.
        EXPECT_GE(r.name.size(), 3u);
        EXPECT_LE(r.name.size(), 27u);
    }
    // The total is the sum of both kinds: 68 synchronous rows and the 13 listed below make 81.
    EXPECT_EQ(names.size(), 81u);
    EXPECT_EQ(sync, 68);
    EXPECT_EQ(async, (std::set<std::string_view>{
                         "run", "send_to", "add_files", "open_files", "word_replace",
                         "insert_result", "outlook_reply", "account_verify", "account_logout",
                         "agenda_prepare", "account_refresh", "remeasure_machine",
                         "account_request_code"}));
}

// The names that must fail are near misses: a prefix, another case, a space at either end, one
// letter too many, another word style, and lengths outside 3 to 27 bytes.
TEST(CommandTable, OnlyExactNamesAreFound) {
    for (const char* name :
         {"", "ru", "ab", "zz", "Run", "RUN", "run ", " run", "runs", "get_settings_",
          "getSettings", "set-language", "set_dictation_direct_insertx",
          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_EQ(cmd::find_command(name), nullptr) << name;
    EXPECT_NE(cmd::find_command("run"), nullptr);
    EXPECT_NE(cmd::find_command("set_dictation_direct_insert"), nullptr);  // 27 bytes
    TempHome home;
    // Through the dispatcher an unknown name gives nullopt, meaning not handled. That differs from
    // a handled call that answers with an error.
    for (const char* name : {"", "ru", "Run", "abcdefghijklmnopqrstuvwxyz01"})
        EXPECT_FALSE(call(table_dispatcher(), name).has_value()) << name;
}

// The window column through the program's table: a row answers the windows it names; any other
// window, one without a bridge included, gets the bridge's refusal before its arguments are
// read, and one log line per window and command, without the arguments.
TEST(CommandTable, EachRowAnswersOnlyTheWindowsItNames) {
    TempHome home;
    // The mutex and the list are declared before the dispatcher because its log hook refers to
    // both; they have to outlive it.
    std::mutex m;
    std::vector<std::string> logged;
    cmd::Dispatcher d(cmd::command_table(), [&] {
        cmd::DispatchHooks h;
        h.engine_ready = [](const lumova::shell::App&) { return false; };
        h.log = [&](std::string_view line) {
            std::lock_guard lock(m);
            logged.emplace_back(line);
        };
        return h;
    }());
    // The last cases use windows that are neither main nor popup. Even app_language, which both of
    // those may call, is refused to an empty label.
    const struct {
        const char* command;
        const char* label;
        bool allowed;
    } cases[] = {
        {"install_id", "main", true},
        {"install_id", "popup", false},
        {"get_autostart", "popup", false},
        {"set_keep_in_clipboard", "main", true},
        {"set_keep_in_clipboard", "popup", false},
        {"welcome_shown", "popup", true},
        {"welcome_shown", "main", false},
        {"guide_step", "popup", true},
        {"guide_step", "main", false},
        {"resize_bar", "main", false},
        {"save_beside", "main", false},
        {"app_language", "main", true},
        {"app_language", "popup", true},
        {"get_settings", "popup", true},
        {"get_settings", "lecture-site-0", false},
        {"app_language", "", false},
    };
    std::vector<std::string> expected_lines;
    for (const auto& c : cases) {
        const cmd::Row* row = cmd::find_command(c.command);
        ASSERT_TRUE(row) << c.command;
        // Refused calls carry a text of the user's that no line may show, and arguments that
        // would not decode.
        const Json args = c.allowed ? valid_args(*row) : Json{{"text", "mot de passe"}};
        // Every call is made twice. The second refusal must answer the same text but add no log
        // line, which shows that logging happens once per window and command.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The label is given outright, since without one call() would choose a window that the
            // row allows and no refusal would be seen.
            auto answer = call(d, c.command, args, std::string(c.label));
            ASSERT_TRUE(answer) << c.command << " " << c.label;
            if (c.allowed) {
                EXPECT_TRUE(answer->has_value())
                    << c.command << " " << c.label << " " << answer->error();
            } else {
                ASSERT_FALSE(answer->has_value()) << c.command << " " << c.label;
                // Checked against the literal and the shared constant, so neither can change
                // without the other.
                EXPECT_EQ(answer->error(), "Appel refusé : cette page n'est pas autorisée.");
                EXPECT_EQ(answer->error(), lumova::shell::refused_call_text);
            }
        }
        // One line per refused pair, added in case order: nine pairs are called eighteen times and
        // must log nine lines. The list is compared whole, so an extra line or another order fails
        // too.
        if (!c.allowed)
            expected_lines.push_back(std::string("Appel refusé (commande ") + c.command +
                                     " non accordée) depuis la fenêtre « " + c.label + " ».");
    }
    std::lock_guard lock(m);
    EXPECT_EQ(logged, expected_lines);
}

// Two names for one behaviour. Besides the body, the columns that decide how it is run must agree,
// or the same action would be dispatched differently depending on the name used.
TEST(CommandTable, HideToastAndFinishGuideAreOneBody) {
    const cmd::Row* a = cmd::find_command("hide_toast");
    const cmd::Row* b = cmd::find_command("finish_guide");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->body, b->body);
    EXPECT_EQ(a->runs, b->runs);
    EXPECT_EQ(a->never_blocks, b->never_blocks);
    EXPECT_EQ(a->needs_engine, b->needs_engine);
    EXPECT_EQ(a->arg_count, b->arg_count);
}

// The dispatcher calls a body unchecked: the table binds one to every row.
TEST(CommandTable, EveryRowHasABody) {
    for (const cmd::Row& r : cmd::command_table()) EXPECT_NE(r.body, nullptr) << r.name;
}

// For a row without a body, arguments are decoded first and the unavailable text comes after. The
// closing count holds such rows at zero, so adding one means raising it, and the checks in the
// loop then apply to that row.
TEST(CommandTable, EachPlaceholderAnswersOnceItsArgumentsDecode) {
    TempHome home;
    int unbound = 0;
    for (const cmd::Row& r : cmd::command_table()) {
        if (r.body) continue;
        ++unbound;
        auto answer = call(table_dispatcher(), std::string(r.name), valid_args(r), "popup");
        ASSERT_TRUE(answer.has_value()) << r.name;
        ASSERT_FALSE(answer->has_value()) << r.name;
        EXPECT_EQ(answer->error(), "Fonction indisponible.") << r.name;
        if (r.arg_count == 0) continue;
        // A required key missing answers the decoding error, not the placeholder.
        bool required = false;
        // Only the three kinds that admit null may be missing. A row whose arguments are all of
        // those kinds has no missing-key error to test and is skipped.
        for (const auto& a : r.args())
            required |= a.kind != cmd::ArgKind::TextOrNull && a.kind != cmd::ArgKind::BoolOrNull &&
                        a.kind != cmd::ArgKind::RecordOrNull;
        if (!required) continue;
        auto missing = call(table_dispatcher(), std::string(r.name), Json::object(), "popup");
        ASSERT_TRUE(missing && !missing->has_value());
        // Looks for one word only, because the full text also names the command and the argument,
        // which differ by row.
        EXPECT_TRUE(missing->error().find("manquant") != std::string::npos) << missing->error();
    }
    EXPECT_EQ(unbound, 0);
}

// Decoding through the program's table, with the exact texts.
TEST(CommandArguments, DecodingAnswersTheExactTexts) {
    TempHome home;
    // Shared start of this command's decoding errors; each case adds the part that differs.
    const std::string silence = "Commande set_dictation_silence : argument « silence » ";
    // A choice may be written as "long" or as {"long":null}; another case, a number, an empty map
    // or a value beside the name each has its own error. Arguments sent as an array are not
    // matched by position: set_remote given two texts still reports url as missing.
    const struct {
        const char* command;
        const char* args;
        std::optional<std::string> error;  // none: accepted
    } cases[] = {
        {"set_dictation_silence", R"({"silence":"long"})", std::nullopt},
        {"set_dictation_silence", R"({"silence":{"long":null}})", std::nullopt},
        {"set_dictation_silence", R"({"silence":"LONG"})",
         silence + "invalide : unknown variant `LONG`, expected one of `never`, `short`, "
                   "`medium`, `long`"},
        {"set_dictation_silence", R"({"silence":3})",
         silence + "invalide : invalid type: integer `3`, expected string or map"},
        {"set_dictation_silence", R"({"silence":{"long":1}})",
         silence + "invalide : invalid type: integer `1`, expected unit"},
        {"set_dictation_silence", R"({})", silence + "manquant."},
        {"set_dictation_silence", R"({"silence":{}})",
         silence + "invalide : invalid value: map, expected map with a single key"},
        {"set_dictation_direct_insert", R"({"enabled":"true"})",
         "Commande set_dictation_direct_insert : argument « enabled » invalide : invalid type: "
         "string \"true\", expected a boolean"},
        {"save_beside", R"({"perFile":true})",
         "Commande save_beside : argument « text » manquant."},
        {"save_beside", R"({"text":1})",
         "Commande save_beside : argument « text » invalide : invalid type: integer `1`, expected "
         "a string"},
        {"remove_file", R"({"index":-1})",
         "Commande remove_file : argument « index » invalide : invalid value: integer `-1`, "
         "expected u64"},
        {"add_files", R"({"paths":["a",2]})",
         "Commande add_files : argument « paths » invalide : invalid type: integer `2`, expected "
         "a string"},
        {"set_remote", R"(["https://a/v1","t"])",
         "Commande set_remote : argument « url » manquant."},
        {"follow_suggestion", R"([])",
         "Commande follow_suggestion : argument « result » manquant."},
        {"run", R"({"request":{}})", "Commande run : argument « onEvent » manquant."},
        {"run", R"({"request":{},"onEvent":3})",
         "Commande run : argument « onEvent » invalide : invalid type: integer `3`, expected a "
         "channel"},
        {"run", R"({"onEvent":{"__lumovaChannel":1}})",
         "Commande run : argument « request » manquant."},
        {"set_profile", R"({"profile":{"name":null}})",
         "Commande set_profile : argument « profile » invalide : invalid type: null, expected a "
         "string"},
        {"set_engine_mode", R"({"mode":"Local"})",
         "Commande set_engine_mode : argument « mode » invalide : unknown variant `Local`, "
         "expected one of `auto`, `local`, `remote`"},
    };
    (void)lumova::settings::load_settings();
    for (const auto& c : cases) {
        // Kept to prove that a refused call leaves the settings file byte for byte as it was.
        const std::string before = lumova::test::slurp(home.settings_file());
        // Without a label the call comes from a window the row allows, so a bar-only command such
        // as save_beside reaches decoding instead of the window refusal.
        auto answer = call(table_dispatcher(), c.command, Json::parse(c.args));
        ASSERT_TRUE(answer.has_value()) << c.command << c.args;
        if (!c.error) {
            EXPECT_TRUE(answer->has_value()) << c.args << answer->error();
            // The stored value is fixed here, so an accepted case has to be one that sets the
            // silence to long.
            EXPECT_EQ(home.stored().at("dictationSilence"), "long");
            continue;
        }
        ASSERT_FALSE(answer->has_value()) << c.args;
        EXPECT_EQ(answer->error(), *c.error);
        EXPECT_EQ(lumova::test::slurp(home.settings_file()), before) << c.args;
    }
}
