// The names the pages' kit spells against the core's: every command of the table has one wrapper
// in web/src/kit/commands.ts with the row's argument keys, and every event a page can receive is
// in web/src/kit/events.ts. The wrappers are read in one strict form,
//   invoke<T>("name")  or  invoke<T>("name", { key, other: expression })
// and the events as `export const NAME = "event-name";` lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.hpp"
#include "util/page_names.hpp"
#include "util/regex.hpp"

namespace cmd = lumova::commands;

namespace {

struct Wrapper {
    std::string command;
    std::set<std::string> keys;
    std::size_t line = 0;
};

bool identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool identifier_char(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scanner over TypeScript text that knows strings, template literals and comments, which is
// all it takes to find the wrappers' calls and their object literals.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    std::size_t line_at(std::size_t pos) const {
        return 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + pos, '\n'));
    }
    std::string where(std::size_t pos) const { return "line " + std::to_string(line_at(pos)); }

    // Past white space and comments.
    std::size_t skip_blank(std::size_t p) const {
        while (p < s_.size()) {
            if (space(s_[p])) {
                ++p;
            } else if (s_.substr(p, 2) == "//") {
                p = s_.find('\n', p);
                if (p == std::string_view::npos) return s_.size();
            } else if (s_.substr(p, 2) == "/*") {
                p = s_.find("*/", p + 2);
                if (p == std::string_view::npos) return s_.size();
                p += 2;
            } else {
                break;
            }
        }
        return p;
    }

    // Past the string or template literal that starts at p (its quote).
    std::expected<std::size_t, std::string> skip_quoted(std::size_t p) const {
        const char quote = s_[p];
        for (std::size_t i = p + 1; i < s_.size(); ++i) {
            if (s_[i] == '\\') {
                ++i;
            } else if (s_[i] == quote) {
                return i + 1;
            } else if (quote == '`' && s_.substr(i, 2) == "${") {
                auto end = skip_balanced(i + 1);
                if (!end) return end;
                i = *end - 1;
            } else if (s_[i] == '\n' && quote != '`') {
                break;
            }
        }
        return std::unexpected("unterminated string at " + where(p));
    }

    // Past the bracketed group that opens at p ('(', '[' or '{').
    std::expected<std::size_t, std::string> skip_balanced(std::size_t p) const {
        std::string open;
        for (std::size_t i = p; i < s_.size();) {
            const char c = s_[i];
            if (c == '"' || c == '\'' || c == '`') {
                auto end = skip_quoted(i);
                if (!end) return end;
                i = *end;
                continue;
            }
            if (s_.substr(i, 2) == "//" || s_.substr(i, 2) == "/*") {
                i = skip_blank(i);
                continue;
            }
            if (c == '(' || c == '[' || c == '{') open.push_back(c);
            if (c == ')' || c == ']' || c == '}') {
                const char want = c == ')' ? '(' : c == ']' ? '[' : '{';
                if (open.empty() || open.back() != want)
                    return std::unexpected(std::string("unbalanced '") + c + "' at " + where(i));
                open.pop_back();
                if (open.empty()) return i + 1;
            }
            ++i;
        }
        return std::unexpected("unclosed bracket at " + where(p));
    }

    // The keys of the object literal that opens at p, at its first depth; returns past its '}'.
    std::expected<std::size_t, std::string> object_keys(std::size_t p,
                                                        std::set<std::string>& keys) const {
        ++p;
        while (true) {
            p = skip_blank(p);
            if (p >= s_.size()) return std::unexpected("unclosed object at " + where(p));
            if (s_[p] == '}') return p + 1;
            if (!identifier_start(s_[p]))
                return std::unexpected("not a plain key (spread, quoted or computed) at " +
                                       where(p));
            std::size_t end = p;
            while (end < s_.size() && identifier_char(s_[end])) ++end;
            std::string key(s_.substr(p, end - p));
            if (!keys.insert(key).second)
                return std::unexpected("key " + key + " twice at " + where(p));
            p = skip_blank(end);
            if (p < s_.size() && s_[p] == ':') {
                // The value: up to the next ',' or '}' outside any bracket or string.
                p = skip_blank(p + 1);
                while (p < s_.size() && s_[p] != ',' && s_[p] != '}') {
                    const char c = s_[p];
                    if (c == '"' || c == '\'' || c == '`') {
                        auto after = skip_quoted(p);
                        if (!after) return after;
                        p = *after;
                    } else if (c == '(' || c == '[' || c == '{') {
                        auto after = skip_balanced(p);
                        if (!after) return after;
                        p = *after;
                    } else if (c == ')' || c == ']') {
                        return std::unexpected(std::string("unbalanced '") + c + "' at " +
                                               where(p));
                    } else {
                        p = skip_blank(p + 1);
                    }
                }
            } else if (p >= s_.size() || (s_[p] != ',' && s_[p] != '}')) {
                return std::unexpected("key " + key + " is neither shorthand nor `key: value` at " +
                                       where(p));
            }
            if (p < s_.size() && s_[p] == ',') ++p;
        }
    }

    // Every `invoke<…>("name"…)` of the text, or the first place that is not in that form.
    std::expected<std::vector<Wrapper>, std::string> wrappers() const {
        std::vector<Wrapper> out;
        for (std::size_t p = 0; p < s_.size();) {
            const char c = s_[p];
            if (c == '"' || c == '\'' || c == '`') {
                auto end = skip_quoted(p);
                if (!end) return std::unexpected(end.error());
                p = *end;
                continue;
            }
            if (s_.substr(p, 2) == "//" || s_.substr(p, 2) == "/*") {
                p = skip_blank(p);
                continue;
            }
            const bool word = s_.substr(p, 6) == "invoke" &&
                              (p == 0 || !identifier_char(s_[p - 1])) &&
                              (p + 6 >= s_.size() || !identifier_char(s_[p + 6]));
            if (!word) {
                ++p;
                continue;
            }
            const std::size_t start = p;
            p = skip_blank(p + 6);
            if (p >= s_.size() || (s_[p] != '<' && s_[p] != '(')) continue;  // import, type
            if (s_[p] == '(')
                return std::unexpected("invoke without its reply type at " + where(start));
            // The reply type: up to its closing '>', an arrow's '>' aside.
            int depth = 0;
            for (; p < s_.size(); ++p) {
                if (s_.substr(p, 2) == "=>") {
                    ++p;
                } else if (s_[p] == '<') {
                    ++depth;
                } else if (s_[p] == '>' && --depth == 0) {
                    break;
                }
            }
            p = skip_blank(p + 1);
            if (p >= s_.size() || s_[p] != '(')
                return std::unexpected("invoke<…> not called at " + where(start));
            p = skip_blank(p + 1);
            if (p >= s_.size() || s_[p] != '"')
                return std::unexpected("the command is not a \"name\" at " + where(start));
            const std::size_t name_end = s_.find('"', p + 1);
            if (name_end == std::string_view::npos)
                return std::unexpected("unterminated name at " + where(start));
            Wrapper w{std::string(s_.substr(p + 1, name_end - p - 1)), {}, line_at(start)};
            p = skip_blank(name_end + 1);
            if (p < s_.size() && s_[p] == ',') {
                p = skip_blank(p + 1);
                if (p >= s_.size() || s_[p] != '{')
                    return std::unexpected("the arguments of " + w.command +
                                           " are not one object literal at " + where(p));
                auto after = object_keys(p, w.keys);
                if (!after) return std::unexpected(w.command + ": " + after.error());
                p = skip_blank(*after);
                if (p < s_.size() && s_[p] == ',') p = skip_blank(p + 1);
            }
            if (p >= s_.size() || s_[p] != ')')
                return std::unexpected("invoke of " + w.command + " takes more than its name and " +
                                       "one object at " + where(p));
            out.push_back(std::move(w));
            ++p;
        }
        return out;
    }

private:
    std::string_view s_;
};

// The event names of `export const NAME = "event-name";` lines; a constant of a text in any
// other form is an error, constants of other values are not the file's names.
std::expected<std::vector<std::string>, std::string> kit_events(std::string_view text) {
    static const auto line_form =
        lumova::util::Regex::compile(R"re(export const [A-Z][A-Z0-9_]* = "([a-z0-9-]+)";)re");
    static const auto text_constant =
        lumova::util::Regex::compile(R"re(^export const \w+\s*=\s*["'`])re");
    if (!line_form) return std::unexpected(line_form.error());
    if (!text_constant) return std::unexpected(text_constant.error());
    std::vector<std::string> names;
    std::size_t number = 0;
    for (std::size_t start = 0; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (!text_constant->is_match(line)) continue;
        auto m = line_form->full_match(line);
        if (!m)
            return std::unexpected("line " + std::to_string(number + 1) + " is not in the form");
        names.emplace_back(*m->group(1));
    }
    return names;
}

std::string joined(const std::set<std::string>& keys) {
    std::string out = "{";
    for (const auto& k : keys) out += (out.size() > 1 ? ", " : "") + k;
    return out + "}";
}

// What differs between the table and events on one side and the kit's two files on the other,
// one line each; empty when they agree.
std::vector<std::string> contract_problems(std::span<const cmd::Row> rows,
                                           std::span<const std::string_view> events,
                                           std::string_view commands_ts,
                                           std::string_view events_ts) {
    std::vector<std::string> problems;
    auto wrappers = Scanner(commands_ts).wrappers();
    if (!wrappers) {
        problems.push_back("commands.ts: " + wrappers.error());
    } else {
        std::map<std::string, const Wrapper*> by_name;
        for (const Wrapper& w : *wrappers) {
            if (!by_name.emplace(w.command, &w).second)
                problems.push_back("commands.ts wraps " + w.command + " twice (line " +
                                   std::to_string(w.line) + ")");
        }
        std::set<std::string> table;
        for (const cmd::Row& r : rows) {
            const std::string name(r.name);
            table.insert(name);
            auto it = by_name.find(name);
            if (it == by_name.end()) {
                problems.push_back("commands.ts has no wrapper for " + name);
                continue;
            }
            std::set<std::string> keys;
            for (const cmd::ArgDef& a : r.args()) keys.emplace(a.key);
            if (keys != it->second->keys)
                problems.push_back(name + " takes " + joined(keys) + ", its wrapper passes " +
                                   joined(it->second->keys) + " (line " +
                                   std::to_string(it->second->line) + ")");
        }
        for (const auto& [name, w] : by_name)
            if (!table.contains(name))
                problems.push_back("commands.ts calls " + name + ", which the table lacks (line " +
                                   std::to_string(w->line) + ")");
    }
    auto names = kit_events(events_ts);
    if (!names) {
        problems.push_back("events.ts: " + names.error());
    } else {
        for (std::string_view e : events)
            if (std::find(names->begin(), names->end(), e) == names->end())
                problems.push_back("events.ts lacks " + std::string(e));
    }
    return problems;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A table and events of the checker's own, and a kit that matches them in every allowed form.
constexpr cmd::RowFlags sync{};
const std::array<cmd::Row, 4> rows{
    cmd::row("get_thing", cmd::Callers::Both, {}, sync, nullptr),
    cmd::row("set_thing", cmd::Callers::Main, {{"enabled", cmd::ArgKind::Bool}}, sync, nullptr),
    cmd::row("send_text", cmd::Callers::Popup,
             {{"target", cmd::ArgKind::Text},
              {"text", cmd::ArgKind::Text},
              {"source", cmd::ArgKind::TextOrNull}},
             sync, nullptr),
    cmd::row("run", cmd::Callers::Popup,
             {{"request", cmd::ArgKind::Record}, {"onEvent", cmd::ArgKind::Channel}}, sync,
             nullptr),
};
constexpr std::array<std::string_view, 2> events{"thing-changed", "shell-focus"};

const std::string good_commands =
    R"TS(// One wrapper per command; invoke("not_a_command") in a comment is not one.
import { invoke } from "../bridge";
import type { Thing } from "../records";

export const getThing = () => invoke<Thing | null>("get_thing");
/* invoke<null>("neither_is_this") */
export const setThing = (enabled: boolean) => invoke<null>("set_thing", { enabled });
export const sendText = (target: string, text: string, source: string | null = null) =>
  invoke<Array<Record<string, () => void>>>("send_text", {
    target,
    text: text.replace(/,/g, ";") + "}, { invoke(",
    source: source ?? { fallback: [1, 2, 3], note: `a ${"}"} b` }.note,
  });
export const run = (request: object, channel: unknown) => invoke<unknown>("run", { request, onEvent: channel });
)TS";

const std::string good_events = R"TS(// Core events the pages subscribe to.
export const THING_CHANGED = "thing-changed";
export const SHELL_FOCUS = "shell-focus";
)TS";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(KitContractCheck, AMatchingKitHasNoProblem) {
    EXPECT_EQ(contract_problems(rows, events, good_commands, good_events),
              std::vector<std::string>{});
}

TEST(KitContractCheck, EachDriftIsNamed) {
    const std::string set_thing =
        R"(export const setThing = (enabled: boolean) => invoke<null>("set_thing", { enabled });)";
    const struct {
        const char* what;
        std::string commands, events;
        std::string problem;
    } cases[] = {
        {"missing command", replaced(good_commands, set_thing, ""), good_events,
         "commands.ts has no wrapper for set_thing"},
        {"extra command",
         good_commands + "export const gone = () => invoke<null>(\"gone_thing\");\n", good_events,
         "commands.ts calls gone_thing, which the table lacks (line 15)"},
        {"wrong key", replaced(good_commands, "{ enabled }", "{ enable }"), good_events,
         "set_thing takes {enabled}, its wrapper passes {enable} (line 7)"},
        {"missing key", replaced(good_commands, "{ request, onEvent: channel }", "{ request }"),
         good_events, "run takes {onEvent, request}, its wrapper passes {request} (line 14)"},
        {"key too many", replaced(good_commands, "{ enabled }", "{ enabled, force: true }"),
         good_events, "set_thing takes {enabled}, its wrapper passes {enabled, force} (line 7)"},
        {"two wrappers", good_commands + set_thing + "\n", good_events,
         "commands.ts wraps set_thing twice (line 15)"},
        {"missing event", good_commands,
         replaced(good_events, "export const SHELL_FOCUS = \"shell-focus\";\n", ""),
         "events.ts lacks shell-focus"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contract_problems(rows, events, c.commands, c.events),
                  std::vector<std::string>{c.problem})
            << c.what;
}

TEST(KitContractCheck, AnythingOutsideTheFormIsRefused) {
    const struct {
        const char* what;
        std::string commands, events;
        std::string problem;
    } cases[] = {
        {"spread", replaced(good_commands, "{ enabled }", "{ ...rest }"), good_events,
         "commands.ts: set_thing: not a plain key (spread, quoted or computed) at line 7"},
        {"variable", replaced(good_commands, "{ enabled }", "args"), good_events,
         "commands.ts: the arguments of set_thing are not one object literal at line 7"},
        {"quoted key", replaced(good_commands, "{ enabled }", "{ \"enabled\": true }"), good_events,
         "commands.ts: set_thing: not a plain key (spread, quoted or computed) at line 7"},
        {"no reply type",
         replaced(good_commands, "invoke<null>(\"set_thing\"", "invoke(\"set_thing\""), good_events,
         "commands.ts: invoke without its reply type at line 7"},
        {"name not literal", replaced(good_commands, "(\"set_thing\"", "(name"), good_events,
         "commands.ts: the command is not a \"name\" at line 7"},
        {"second object", replaced(good_commands, "{ enabled }", "{ enabled }, { more }"),
         good_events,
         "commands.ts: invoke of set_thing takes more than its name and one object at line 7"},
        {"event line", good_commands, replaced(good_events, "\"shell-focus\";", "'shell-focus';"),
         "events.ts: line 3 is not in the form"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contract_problems(rows, events, c.commands, c.events),
                  std::vector<std::string>{c.problem})
            << c.what;
}

// The real kit against the real table and names: fails until the kit wraps all 80 commands in
// the form above.
TEST(KitContract, TheKitNamesEveryCommandAndEventOfTheCore) {
    const std::string commands_ts = read_file(std::string(LUMOVA_KIT_DIR) + "/commands.ts");
    const std::string events_ts = read_file(std::string(LUMOVA_KIT_DIR) + "/events.ts");
    ASSERT_FALSE(commands_ts.empty()) << LUMOVA_KIT_DIR;
    ASSERT_FALSE(events_ts.empty()) << LUMOVA_KIT_DIR;
    const auto problems = contract_problems(cmd::command_table(), lumova::util::names::page_events,
                                            commands_ts, events_ts);
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}
