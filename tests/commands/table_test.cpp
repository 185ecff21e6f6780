// The command table: names, how each row runs, lookup, placeholders, argument decoding.
#include "commands/table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commands/support.hpp"
#include "settings/settings.hpp"

namespace cmd = lumova::commands;
using lumova::test::call;
using lumova::test::Json;
using lumova::test::table_dispatcher;
using lumova::test::TempHome;

namespace {

// Arguments that decode for every kind.
Json valid_args(const cmd::Row& row) {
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
                args[a.key] = a.names.front();
                break;
            case cmd::ArgKind::Channel:
                args[a.key] = {{"__lumovaChannel", 1u}};
                break;
            default:
                break;  // the kinds that admit null may be absent
        }
    }
    return args;
}

}  // namespace

TEST(CommandTable, EightyNamesOnceSixtySevenSyncAndThirteenAsync) {
    std::set<std::string_view> names, async;
    int sync = 0;
    for (const cmd::Row& r : cmd::command_table()) {
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        if (r.runs == cmd::Runs::Async)
            async.insert(r.name);
        else
            ++sync;
        EXPECT_EQ(cmd::find_command(r.name), &r) << r.name;
        EXPECT_GE(r.name.size(), 3u);
        EXPECT_LE(r.name.size(), 27u);
    }
    EXPECT_EQ(names.size(), 80u);
    EXPECT_EQ(sync, 67);
    EXPECT_EQ(async, (std::set<std::string_view>{
                         "run", "send_to", "add_files", "open_files", "word_replace",
                         "insert_result", "outlook_reply", "account_verify", "account_logout",
                         "agenda_prepare", "account_refresh", "remeasure_machine",
                         "account_request_code"}));
}

TEST(CommandTable, OnlyExactNamesAreFound) {
    for (const char* name :
         {"", "ru", "ab", "zz", "Run", "RUN", "run ", " run", "runs", "get_settings_",
          "getSettings", "set-language", "set_dictation_direct_insertx",
          "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
        EXPECT_EQ(cmd::find_command(name), nullptr) << name;
    EXPECT_NE(cmd::find_command("run"), nullptr);
    EXPECT_NE(cmd::find_command("set_dictation_direct_insert"), nullptr);  // 27 bytes
    TempHome home;
    for (const char* name : {"", "ru", "Run", "abcdefghijklmnopqrstuvwxyz01"})
        EXPECT_FALSE(call(table_dispatcher(), name).has_value()) << name;
}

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
        for (const auto& a : r.args())
            required |= a.kind != cmd::ArgKind::TextOrNull && a.kind != cmd::ArgKind::BoolOrNull &&
                        a.kind != cmd::ArgKind::RecordOrNull;
        if (!required) continue;
        auto missing = call(table_dispatcher(), std::string(r.name), Json::object(), "popup");
        ASSERT_TRUE(missing && !missing->has_value());
        EXPECT_TRUE(missing->error().find("manquant") != std::string::npos) << missing->error();
    }
    EXPECT_EQ(unbound, 0);
}

// Decoding through the program's table, with the exact texts.
TEST(CommandArguments, DecodingAnswersTheExactTexts) {
    TempHome home;
    const std::string silence = "Commande set_dictation_silence : argument « silence » ";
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
        const std::string before = lumova::test::slurp(home.settings_file());
        auto answer = call(table_dispatcher(), c.command, Json::parse(c.args));
        ASSERT_TRUE(answer.has_value()) << c.command << c.args;
        if (!c.error) {
            EXPECT_TRUE(answer->has_value()) << c.args << answer->error();
            EXPECT_EQ(home.stored().at("dictationSilence"), "long");
            continue;
        }
        ASSERT_FALSE(answer->has_value()) << c.args;
        EXPECT_EQ(answer->error(), *c.error);
        EXPECT_EQ(lumova::test::slurp(home.settings_file()), before) << c.args;
    }
}
