// The names the pages' kit spells against the core's: every command of the table has one wrapper
// in web/src/kit/commands.ts with the row's argument keys, and every event a page can receive is
// in web/src/kit/events.ts. The wrappers are read in one strict form,
//   invoke<T>("name")  or  invoke<T>("name", { key, other: expression })
// and the events as `export const NAME = "event-name";` lines.
// And the records the two sides pass each other: each record of web/src/records.ts (interfaces,
// and unions of type literals told apart by their first member) has the keys that the core's
// writers put out and its readers know.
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
#include <utility>
#include <variant>
#include <vector>

#include "actions/follow.hpp"
#include "actions/suggestion.hpp"
#include "agenda/event.hpp"
#include "commands/assistant_commands.hpp"
#include "commands/dictation_commands.hpp"
#include "commands/engine_commands.hpp"
#include "commands/file_commands.hpp"
#include "commands/run/run.hpp"
#include "commands/settings_commands.hpp"
#include "commands/table.hpp"
#include "context/sheet.hpp"
#include "detect/date_fixes.hpp"
#include "dictation/audio.hpp"
#include "dictation/events.hpp"
#include "inputs/store.hpp"
#include "llm/engine/engine.hpp"
#include "llm/engine/machine_report.hpp"
#include "llm_wire/run_update.hpp"
#include "os/summon.hpp"
#include "routing/machine_report.hpp"
#include "routing/placement.hpp"
#include "settings/records.hpp"
#include "skills/registry.hpp"
#include "stats/stats.hpp"
#include "updates/status.hpp"
#include "util/page_names.hpp"
#include "util/regex.hpp"

namespace cmd = lumova::commands;

namespace {

// One call found in commands.ts. The keys are a set, so their order in the source does not count,
// and the line is where the word invoke stands, even when the object literal spans several lines.
struct Wrapper {
    std::string command;
    std::set<std::string> keys;
    std::size_t line = 0;
};

// ASCII letters, underscore and dollar only; an accented letter ends an identifier here, although
// TypeScript would accept it.
bool identifier_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool identifier_char(char c) { return identifier_start(c) || (c >= '0' && c <= '9'); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A scanner over TypeScript text that knows strings, template literals and comments, which is
// all it takes to find the wrappers' calls and their object literals.
class Scanner {
public:
    // Holds a view and no copy, so the text must outlive the scanner. The skip methods take an
    // offset and return the one just past what they read, which lets callers chain them.
    explicit Scanner(std::string_view text) : s_(text) {}

    // Counts the newlines before pos, so lines start at 1 and pos may equal the text's length.
    // Each call rescans from the start, which is fine for building a message or stamping a
    // wrapper.
    std::size_t line_at(std::size_t pos) const {
        return 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + pos, '\n'));
    }
    std::string where(std::size_t pos) const { return "line " + std::to_string(line_at(pos)); }

    // Past white space and comments.
    std::size_t skip_blank(std::size_t p) const {
        // White space and comments can alternate, so the loop goes on until neither is found. If p
        // is already on something else, it comes back unchanged.
        while (p < s_.size()) {
            if (space(s_[p])) {
                ++p;
            } else if (s_.substr(p, 2) == "//") {
                // Stops on the newline itself, which the next pass takes as white space.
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
            // The character after a backslash is passed unread, so an escaped quote does not end
            // the string.
            if (s_[i] == '\\') {
                ++i;
            } else if (s_[i] == quote) {
                return i + 1;
            } else if (quote == '`' && s_.substr(i, 2) == "${") {
                // A "${" opens an expression that may hold strings, braces and further templates,
                // so it is handed to skip_balanced from its brace. The two methods call each other
                // as deep as the text nests.
                auto end = skip_balanced(i + 1);
                if (!end) return end;
                // The result is already past the closing brace; one is taken off because the loop
                // adds it back.
                i = *end - 1;
            } else if (s_[i] == '\n' && quote != '`') {
                // Only a template literal may run over a line end. For the other quotes, stopping
                // here reports the error at the string that was left open and not somewhere far
                // below.
                break;
            }
        }
        return std::unexpected("unterminated string at " + where(p));
    }

    // Past the bracketed group that opens at p ('(', '[' or '{').
    std::expected<std::size_t, std::string> skip_balanced(std::size_t p) const {
        // A stack of the brackets still open. The first character read is the opening one at p, so
        // the stack is empty again only when that bracket's partner has been found.
        std::string open;
        for (std::size_t i = p; i < s_.size();) {
            const char c = s_[i];
            if (c == '"' || c == '\'' || c == '`') {
                // Strings are skipped whole, so brackets inside them are not counted.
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
                // A closing bracket must match the latest one opened: "(]" is refused instead of
                // merely being counted.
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
        // Steps over the opening brace. Each turn of the loop then reads one key with its optional
        // value and the comma after it.
        ++p;
        while (true) {
            p = skip_blank(p);
            if (p >= s_.size()) return std::unexpected("unclosed object at " + where(p));
            // Also reached after a trailing comma, which is therefore accepted.
            if (s_[p] == '}') return p + 1;
            // A spread or computed key would hide the names actually passed, so the literal is
            // refused instead of being compared with part of its keys.
            if (!identifier_start(s_[p]))
                return std::unexpected("not a plain key (spread, quoted or computed) at " +
                                       where(p));
            std::size_t end = p;
            while (end < s_.size() && identifier_char(s_[end])) ++end;
            std::string key(s_.substr(p, end - p));
            // TypeScript's own meaning for a repeated key does not matter here: insert reports
            // that the key was already there, and that alone is an error.
            if (!keys.insert(key).second)
                return std::unexpected("key " + key + " twice at " + where(p));
            p = skip_blank(end);
            if (p < s_.size() && s_[p] == ':') {
                // The value: up to the next ',' or '}' outside any bracket or string.
                p = skip_blank(p + 1);
                // The value is passed over, not interpreted. In `text: text.replace(/,/g, ";") +
                // "}, { invoke("` the first comma lies in a bracket group and the others in
                // strings, so the value ends only at the comma that follows the last string.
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
                        // Going through skip_blank also steps over a comment inside the value,
                        // whose commas and braces would otherwise end it early.
                        p = skip_blank(p + 1);
                    }
                }
            } else if (p >= s_.size() || (s_[p] != ',' && s_[p] != '}')) {
                // A shorthand key must be followed directly by a comma or the closing brace. A
                // method such as `key() {}` ends up here.
                return std::unexpected("key " + key + " is neither shorthand nor `key: value` at " +
                                       where(p));
            }
            if (p < s_.size() && s_[p] == ',') ++p;
        }
    }

    // Every `invoke<…>("name"…)` of the text, or the first place that is not in that form.
    std::expected<std::vector<Wrapper>, std::string> wrappers() const {
        std::vector<Wrapper> out;
        // Walks the text character by character, leaping over strings and comments, so an invoke
        // mentioned in either is not taken for a call.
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
            // Accepts the whole word only: the characters on both sides must not belong to an
            // identifier, so `invokeAll` or `reinvoke` do not match.
            const bool word = s_.substr(p, 6) == "invoke" &&
                              (p == 0 || !identifier_char(s_[p - 1])) &&
                              (p + 6 >= s_.size() || !identifier_char(s_[p + 6]));
            if (!word) {
                ++p;
                continue;
            }
            const std::size_t start = p;
            p = skip_blank(p + 6);
            // The word followed by neither '<' nor '(' is a mention, as in `import { invoke }`. p
            // is already past it, so the scan resumes there.
            if (p >= s_.size() || (s_[p] != '<' && s_[p] != '(')) continue;  // import, type
            if (s_[p] == '(')
                return std::unexpected("invoke without its reply type at " + where(start));
            // The reply type: up to its closing '>', an arrow's '>' aside.
            int depth = 0;
            // p starts on the first '<'. For `<Array<Record<string, () => void>>>` the depth
            // climbs to 3, the arrow is stepped over whole, and the last three '>' bring it down
            // to 0, which ends the loop on the final one.
            for (; p < s_.size(); ++p) {
                if (s_.substr(p, 2) == "=>") {
                    ++p;
                } else if (s_[p] == '<') {
                    ++depth;
                } else if (s_[p] == '>' && --depth == 0) {
                    break;
                }
            }
            // If the loop ran off the end, p is now beyond the text; skip_blank returns it
            // untouched and the test below catches it.
            p = skip_blank(p + 1);
            if (p >= s_.size() || s_[p] != '(')
                return std::unexpected("invoke<…> not called at " + where(start));
            p = skip_blank(p + 1);
            // Only a double-quoted literal is accepted, because a variable or an expression could
            // not be compared with the table.
            if (p >= s_.size() || s_[p] != '"')
                return std::unexpected("the command is not a \"name\" at " + where(start));
            // The name is read up to the next quote without any regard for escapes; a name holding
            // a backslash would simply match no row.
            const std::size_t name_end = s_.find('"', p + 1);
            if (name_end == std::string_view::npos)
                return std::unexpected("unterminated name at " + where(start));
            Wrapper w{std::string(s_.substr(p + 1, name_end - p - 1)), {}, line_at(start)};
            p = skip_blank(name_end + 1);
            if (p < s_.size() && s_[p] == ',') {
                p = skip_blank(p + 1);
                // The arguments must be written out in place: an object passed through a variable
                // would leave its keys unknown.
                if (p >= s_.size() || s_[p] != '{')
                    return std::unexpected("the arguments of " + w.command +
                                           " are not one object literal at " + where(p));
                auto after = object_keys(p, w.keys);
                if (!after) return std::unexpected(w.command + ": " + after.error());
                p = skip_blank(*after);
                // A formatter may put a comma after the last argument, so one is allowed before
                // the closing parenthesis.
                if (p < s_.size() && s_[p] == ',') p = skip_blank(p + 1);
            }
            // Catches whatever else stands in the call, such as a second object after the first.
            if (p >= s_.size() || s_[p] != ')')
                return std::unexpected("invoke of " + w.command + " takes more than its name and " +
                                       "one object at " + where(p));
            out.push_back(std::move(w));
            ++p;
        }
        return out;
    }

    // The members of the type literal that opens at p, as key and type text; returns past its
    // '}'. An index signature makes the record open.
    std::expected<std::size_t, std::string> type_members(
        std::size_t p, std::vector<std::pair<std::string, std::string>>& members,
        bool& open) const {
        // The members are appended in source order, which page_records relies on: it takes the
        // first one of each variant as the tag.
        ++p;
        while (true) {
            p = skip_blank(p);
            if (p >= s_.size()) return std::unexpected("unclosed type at " + where(p));
            if (s_[p] == '}') return p + 1;
            std::string key;
            // An index signature has no name of its own. Its bracket group is skipped and its type
            // read like any other, but the key stays empty, so no member is recorded.
            if (s_[p] == '[') {
                auto after = skip_balanced(p);
                if (!after) return after;
                p = *after;
                open = true;
            } else if (identifier_start(s_[p])) {
                std::size_t end = p;
                while (end < s_.size() && identifier_char(s_[end])) ++end;
                key = std::string(s_.substr(p, end - p));
                p = end;
                // The question mark is dropped: an optional member counts as a key like the
                // others, so `size?` is compared as `size`.
                if (p < s_.size() && s_[p] == '?') ++p;
            } else {
                return std::unexpected("not a plain member (quoted or computed) at " + where(p));
            }
            p = skip_blank(p);
            if (p >= s_.size() || s_[p] != ':')
                return std::unexpected("member " + key + " without its type at " + where(p));
            p = skip_blank(p + 1);
            const std::size_t type_start = p;
            // The type runs to the first semicolon or closing brace at this depth. Groups are
            // skipped whole, so the semicolon inside `Array<{ id: string; note: string }>` does
            // not cut the type short.
            while (p < s_.size() && s_[p] != ';' && s_[p] != '}') {
                const char c = s_[p];
                if (c == '"' || c == '\'' || c == '`') {
                    auto after = skip_quoted(p);
                    if (!after) return after;
                    p = *after;
                } else if (c == '(' || c == '[' || c == '{') {
                    auto after = skip_balanced(p);
                    if (!after) return after;
                    p = *after;
                } else {
                    ++p;
                }
            }
            // Trailing blanks are removed because page_records looks at the last character:
            // `"idle" }` has to yield `"idle"`, ending with its quote.
            std::string type(s_.substr(type_start, p - type_start));
            while (!type.empty() && space(type.back())) type.pop_back();
            if (!key.empty()) {
                // A linear search is enough here, and keeping a vector preserves the source order
                // that a set would lose.
                for (const auto& m : members)
                    if (m.first == key)
                        return std::unexpected("member " + key + " twice at " + where(p));
                members.emplace_back(std::move(key), std::move(type));
            }
            if (p < s_.size() && s_[p] == ';') ++p;
        }
    }

    // Past the word at p when it is `word`.
    std::optional<std::size_t> past_word(std::size_t p, std::string_view word) const {
        // All three tests must pass: the text matches, and no identifier character touches it on
        // either side, so `exported` or `typeName` is not taken for a keyword. p must not lie
        // beyond the end of the text, since substr throws there.
        if (s_.substr(p, word.size()) != word) return std::nullopt;
        if (p > 0 && identifier_char(s_[p - 1])) return std::nullopt;
        if (p + word.size() < s_.size() && identifier_char(s_[p + word.size()]))
            return std::nullopt;
        return p + word.size();
    }

    // Returns an empty string when p is on no identifier character or at the end, which the caller
    // reports as a type without a name.
    std::string identifier_at(std::size_t p) const {
        std::size_t end = p;
        while (end < s_.size() && identifier_char(s_[end])) ++end;
        return std::string(s_.substr(p, end - p));
    }

    const std::string_view& text() const { return s_; }

private:
    std::string_view s_;
};

// The event names of `export const NAME = "event-name";` lines; a constant of a text in any
// other form is an error, constants of other values are not the file's names.
std::expected<std::vector<std::string>, std::string> kit_events(std::string_view text) {
    // Two patterns share the work: the loose one below spots any exported constant set to a text,
    // and this strict one demands the exact form. A line that passes the first and fails the
    // second is an error, so a name in an unusual spelling cannot go unnoticed.
    static const auto line_form =
        lumova::util::Regex::compile(R"re(export const [A-Z][A-Z0-9_]* = "([a-z0-9-]+)";)re");
    static const auto text_constant =
        lumova::util::Regex::compile(R"re(^export const \w+\s*=\s*["'`])re");
    if (!line_form) return std::unexpected(line_form.error());
    if (!text_constant) return std::unexpected(text_constant.error());
    std::vector<std::string> names;
    std::size_t number = 0;
    // The bound includes the text's length because the last line may have no newline; start then
    // becomes size + 1 and the loop ends. The counter lives in the loop header, so skipped lines
    // are counted too.
    for (std::size_t start = 0; start <= text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Files with Windows line ends would otherwise fail the full match because of the carriage
        // return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        // Constants that hold a number or an object, and lines that are not constants at all, are
        // left aside.
        if (!text_constant->is_match(line)) continue;
        auto m = line_form->full_match(line);
        if (!m)
            return std::unexpected("line " + std::to_string(number + 1) + " is not in the form");
        names.emplace_back(*m->group(1));
    }
    return names;
}

// The set is sorted, so the same keys give the same text whatever their source order, and the
// tests can compare whole messages.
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
    // A commands file that cannot be read in the strict form gives a single problem and ends the
    // comparison of commands. The events are still checked afterwards, so one run can report both
    // files.
    auto wrappers = Scanner(commands_ts).wrappers();
    if (!wrappers) {
        problems.push_back("commands.ts: " + wrappers.error());
    } else {
        // The pointers refer to elements of the wrappers vector, which is neither changed nor
        // destroyed while this map is in use.
        std::map<std::string, const Wrapper*> by_name;
        for (const Wrapper& w : *wrappers) {
            // emplace keeps the first wrapper of a name. The later one is reported as a duplicate,
            // and the keys are compared with the first.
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
                // Without a wrapper there are no keys to compare, so the row yields one problem
                // and not two.
                continue;
            }
            std::set<std::string> keys;
            for (const cmd::ArgDef& a : r.args()) keys.emplace(a.key);
            // Both sides are sets, so wrappers may pass their arguments in another order than the
            // row declares them.
            if (keys != it->second->keys)
                problems.push_back(name + " takes " + joined(keys) + ", its wrapper passes " +
                                   joined(it->second->keys) + " (line " +
                                   std::to_string(it->second->line) + ")");
        }
        // The opposite direction: a wrapper whose command is not in the table would compile in the
        // pages and fail only when called.
        for (const auto& [name, w] : by_name)
            if (!table.contains(name))
                problems.push_back("commands.ts calls " + name + ", which the table lacks (line " +
                                   std::to_string(w->line) + ")");
    }
    auto names = kit_events(events_ts);
    if (!names) {
        problems.push_back("events.ts: " + names.error());
    } else {
        // Checked in one direction only: an event name that events.ts has in addition is not
        // reported.
        for (std::string_view e : events)
            if (std::find(names->begin(), names->end(), e) == names->end())
                problems.push_back("events.ts lacks " + std::string(e));
    }
    return problems;
}

// ---- records --------------------------------------------------------------------------------

// A record of web/src/records.ts: an interface's keys, or a union of object types told apart by
// the string literal of their first member (its tag).
struct PageRecord {
    // Where the exported declaration starts, given in every message about this record.
    std::size_t line = 0;
    bool open = false;  // an index signature: whatever arrives passes
    // The keys of a record made of one object; a union leaves this empty and fills the variants.
    std::set<std::string> keys;
    // The name of the key whose value tells the variants apart, such as "state". record_problems
    // treats a record with an empty tag as a single object.
    std::string tag;
    // From a tag value, without its quotes, to all keys of that variant. The tag itself is among
    // them.
    std::map<std::string, std::set<std::string>> variants;
};

// `export interface Name { … }` and `export type Name = | { … } | { … };`; other exported types
// (names, aliases) are not records.
std::expected<std::map<std::string, PageRecord>, std::string> page_records(std::string_view text) {
    // Shares the scanner's skipping rules, so an export written inside a string or a comment is
    // not read as a declaration.
    const Scanner sc(text);
    std::map<std::string, PageRecord> out;
    for (std::size_t p = 0; p < text.size();) {
        const char c = text[p];
        if (c == '"' || c == '\'' || c == '`') {
            auto end = sc.skip_quoted(p);
            if (!end) return std::unexpected(end.error());
            p = *end;
            continue;
        }
        if (text.substr(p, 2) == "//" || text.substr(p, 2) == "/*") {
            p = sc.skip_blank(p);
            continue;
        }
        auto after_export = sc.past_word(p, "export");
        if (!after_export) {
            // Moves on by one character; past_word checks the character before it, so a word is
            // never matched from its middle.
            ++p;
            continue;
        }
        const std::size_t start = p;
        p = sc.skip_blank(*after_export);
        const auto after_interface = sc.past_word(p, "interface");
        const auto after_type = sc.past_word(p, "type");
        // Other exports, such as a constant, are passed over. p already stands behind the keyword,
        // so their text is then scanned like the rest.
        if (!after_interface && !after_type) continue;
        p = sc.skip_blank(after_interface ? *after_interface : *after_type);
        const std::string name = sc.identifier_at(p);
        if (name.empty()) return std::unexpected("a type without a name at " + sc.where(start));
        p = sc.skip_blank(p + name.size());
        PageRecord record;
        record.line = sc.line_at(start);
        // One list of members for each type literal: a single one for an interface, one per
        // variant for a union. Only their number decides below how the record is stored.
        std::vector<std::vector<std::pair<std::string, std::string>>> objects;
        if (after_interface) {
            if (p >= text.size() || text[p] != '{')
                return std::unexpected("interface " + name + " is not one type literal at " +
                                       sc.where(p));
            // The list must exist before the call, because type_members appends to it through a
            // reference.
            objects.emplace_back();
            auto end = sc.type_members(p, objects.back(), record.open);
            if (!end) return std::unexpected(name + ": " + end.error());
            p = *end;
        } else {
            if (p >= text.size() || text[p] != '=')
                return std::unexpected("type " + name + " without '=' at " + sc.where(p));
            p = sc.skip_blank(p + 1);
            // A formatter writes a bar before the first variant as well, so a leading one is
            // optional.
            if (p < text.size() && text[p] == '|') p = sc.skip_blank(p + 1);
            if (p >= text.size() || text[p] != '{') {
                // A name or an alias; a type literal among them is a record out of the form.
                const std::size_t end = std::min(text.find(';', p), text.size());
                // `type Mode = "auto" | "local"` has no brace and is skipped. A name joined with a
                // type literal does have one, and leaving it out would silently drop a record from
                // the check, so it is refused.
                if (text.substr(p, end - p).find('{') != std::string_view::npos)
                    return std::unexpected("type " + name + " is not a union of type literals at " +
                                           sc.where(p));
                p = end + 1;
                continue;
            }
            // Reads one literal per turn, after which only a semicolon or another bar may follow.
            // A union without its final semicolon is therefore refused.
            while (true) {
                objects.emplace_back();
                auto end = sc.type_members(p, objects.back(), record.open);
                if (!end) return std::unexpected(name + ": " + end.error());
                p = sc.skip_blank(*end);
                if (p < text.size() && text[p] == ';') break;
                if (p >= text.size() || text[p] != '|')
                    return std::unexpected("type " + name + " is not a union of type literals at " +
                                           sc.where(p));
                p = sc.skip_blank(p + 1);
                if (p >= text.size() || text[p] != '{')
                    return std::unexpected("type " + name + " is not a union of type literals at " +
                                           sc.where(p));
            }
        }
        // A type with exactly one literal is stored like an interface, with no tag, even if its
        // first member is a string literal.
        if (objects.size() == 1) {
            for (const auto& m : objects.front()) record.keys.insert(m.first);
        } else {
            for (const auto& members : objects) {
                // The first member must have a string literal as its type, opening and closing
                // with a double quote. The length test keeps a lone quote from counting as both.
                const bool tagged = !members.empty() && members.front().second.size() >= 2 &&
                                    members.front().second.front() == '"' &&
                                    members.front().second.back() == '"';
                // All variants must use the same key as their tag, since the core's forms are
                // sorted by that one key.
                if (!tagged || (!record.tag.empty() && record.tag != members.front().first))
                    return std::unexpected("type " + name + ": a variant without the tag of the " +
                                           "others (line " + std::to_string(record.line) + ")");
                record.tag = members.front().first;
                const std::string& type = members.front().second;
                // Strips the quotes, so the `"busy"` variant is stored under busy with the keys
                // done, state and total. Two variants with the same tag value are merged into one
                // set.
                auto& keys = record.variants[type.substr(1, type.size() - 2)];
                for (const auto& m : members) keys.insert(m.first);
            }
        }
        // A second declaration of the same name is refused, because only one of the two could be
        // compared with the core.
        if (!out.emplace(name, std::move(record)).second)
            return std::unexpected(name + " twice (" + sc.where(start) + ")");
    }
    return out;
}

// Takes the first level only. A nested object counts as one key, and its own keys are checked only
// if it is listed as a record of its own.
std::set<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

// What the core writes or reads of one record: objects in each form it takes (the values only
// matter for a union's tag). A reader's keys are an object of nulls.
using CoreForms = std::vector<nlohmann::ordered_json>;

// What differs between the core's records and those of records.ts, one line each.
std::vector<std::string> record_problems(const std::map<std::string, CoreForms>& core,
                                         std::string_view records_ts) {
    std::vector<std::string> problems;
    auto pages = page_records(records_ts);
    // When records.ts cannot be read, this is the only problem given; comparing with an incomplete
    // list would add misleading ones.
    if (!pages) return {"records.ts: " + pages.error()};
    for (const auto& [name, page] : *pages) {
        const std::string at = " (line " + std::to_string(page.line) + ")";
        auto it = core.find(name);
        if (it == core.end()) {
            // An open record accepts any key, so it may do without a core counterpart. If the core
            // does list one, its named keys are compared like those of the others.
            if (!page.open)
                problems.push_back("records.ts has " + name + ", which no core record checks" + at);
            continue;
        }
        if (page.tag.empty()) {
            // The forms are merged before comparing, because a writer may leave out an optional
            // key in one form and put it in another. What counts is that the keys of all forms
            // together equal those of the page.
            std::set<std::string> keys;
            for (const auto& form : it->second)
                for (const auto& k : keys_of(form)) keys.insert(k);
            if (keys != page.keys)
                problems.push_back(name + ": the core has " + joined(keys) + ", records.ts " +
                                   joined(page.keys) + at);
            continue;
        }
        std::map<std::string, std::set<std::string>> variants;
        for (const auto& form : it->second) {
            auto tag = form.find(page.tag);
            // A form whose tag is absent or not a string cannot be assigned to a variant. It is
            // reported and left out, while the other forms are still compared.
            if (tag == form.end() || !tag->is_string()) {
                problems.push_back(name + ": a core form without its " + page.tag);
                continue;
            }
            // Forms with the same tag value are merged just as above, but only among themselves,
            // so a key belonging to one variant cannot make up for its absence in another.
            for (const auto& k : keys_of(form)) variants[tag->get<std::string>()].insert(k);
        }
        // The core's variants are looked up in the page's first, keys included; the next loop only
        // has to find the values that the page alone has.
        for (const auto& [value, keys] : variants) {
            auto in_page = page.variants.find(value);
            if (in_page == page.variants.end())
                problems.push_back(name + ": the core has " + page.tag + " \"" + value +
                                   "\", which records.ts lacks" + at);
            else if (keys != in_page->second)
                problems.push_back(name + " \"" + value + "\": the core has " + joined(keys) +
                                   ", records.ts " + joined(in_page->second) + at);
        }
        for (const auto& [value, keys] : page.variants)
            if (!variants.contains(value))
                problems.push_back(name + ": records.ts has " + page.tag + " \"" + value +
                                   "\", which the core lacks" + at);
    }
    // The last direction: a record the core lists but the pages do not declare.
    for (const auto& [name, forms] : core)
        if (!pages->contains(name))
            problems.push_back("the core has " + name + ", which records.ts lacks");
    return problems;
}

// A file that cannot be opened gives an empty string and no error, so callers must test for
// emptiness before they trust the result.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A table and events of the checker's own, and a kit that matches them in every allowed form.
constexpr cmd::RowFlags sync{};
// A row needs a body, but the checker reads only names and arguments and never runs this one.
cmd::CommandResult no_body(cmd::CommandCall&) { return {}; }
// Between them the rows cover no argument, one argument, and several, so the sample kit exercises
// the plain and the multi-line forms of a wrapper.
const std::array<cmd::Row, 4> rows{
    cmd::row("get_thing", cmd::Callers::Both, {}, sync, no_body),
    cmd::row("set_thing", cmd::Callers::Main, {{"enabled", cmd::ArgKind::Bool}}, sync, no_body),
    cmd::row("send_text", cmd::Callers::Popup,
             {{"target", cmd::ArgKind::Text},
              {"text", cmd::ArgKind::Text},
              {"source", cmd::ArgKind::TextOrNull}},
             sync, no_body),
    cmd::row("run", cmd::Callers::Popup,
             {{"request", cmd::ArgKind::Record}, {"onEvent", cmd::ArgKind::Channel}}, sync,
             no_body),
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

// Changes the first occurrence only, and fails the test when there is none. Without that check, a
// case whose pattern no longer fits the sample would run on unchanged text.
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
    // Each case changes one thing and expects a list with exactly one problem, so a change that
    // set off a second message would fail too. Removing a wrapper leaves its line empty, and the
    // lines after it keep their numbers.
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
    // Reading stops at the first place outside the form, so the refusal is the only problem and no
    // missing wrappers are reported after it.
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

// The real kit against the real table and names: fails until the kit wraps all 81 commands in
// the form above.
TEST(KitContract, TheKitNamesEveryCommandAndEventOfTheCore) {
    // LUMOVA_KIT_DIR must be a macro that expands to a path usable as a std::string, since the
    // file names are appended to it.
    const std::string commands_ts = read_file(std::string(LUMOVA_KIT_DIR) + "/commands.ts");
    const std::string events_ts = read_file(std::string(LUMOVA_KIT_DIR) + "/events.ts");
    // An unreadable file would look like a kit without any wrapper and give one problem per
    // command; stopping here names the folder instead.
    ASSERT_FALSE(commands_ts.empty()) << LUMOVA_KIT_DIR;
    ASSERT_FALSE(events_ts.empty()) << LUMOVA_KIT_DIR;
    const auto problems = contract_problems(cmd::command_table(), lumova::util::names::page_events,
                                            commands_ts, events_ts);
    // All differences go into one message, so a single run shows everything that has to be brought
    // into line.
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}

namespace {

using OJ = nlohmann::ordered_json;

// The values are null because only the key names are compared.
OJ object_of(std::initializer_list<std::string_view> keys) {
    OJ out = OJ::object();
    for (auto k : keys) out[std::string(k)] = nullptr;
    return out;
}

// The tag is written last and needs no place in the list of keys: `tagged("state", "idle", {})`
// gives an object with state alone.
OJ tagged(std::string_view tag, std::string_view value,
          std::initializer_list<std::string_view> keys) {
    OJ out = object_of(keys);
    out[std::string(tag)] = value;
    return out;
}

const std::string good_records =
    R"TS(// A record; "export interface Fake { x: number }" in a string is not one.
export type Mode = "auto" | "local";

export interface Thing {
  name: string;
  size?: number | null;
  parts: Array<{ id: string; note: string }>;
  modes: Record<string, Mode>;
}

export type Status =
  | { state: "idle" }
  | { state: "busy"; done: number; total: number }
  | { state: "error"; message: string };

export interface Passing {
  email: string;
  [key: string]: unknown;
}
)TS";

// Neither form of Thing is complete: the first lacks size, the second lacks parts and modes. They
// match the page's record only once merged.
const std::map<std::string, CoreForms> good_core{
    {"Thing", {object_of({"name", "parts", "modes"}), object_of({"name", "size"})}},
    {"Status",
     {tagged("state", "idle", {}), tagged("state", "busy", {"done", "total"}),
      tagged("state", "error", {"message"})}},
};

}  // namespace

TEST(RecordContractCheck, MatchingRecordsHaveNoProblem) {
    EXPECT_EQ(record_problems(good_core, good_records), std::vector<std::string>{});
}

TEST(RecordContractCheck, AKeyOnOneSideOnlyIsNamed) {
    // Works on a copy, so each case starts from the matching core. An existing name has its forms
    // replaced, and a new one such as "Other" is added.
    auto core_with = [](const std::string& name, CoreForms forms) {
        auto core = good_core;
        core[name] = std::move(forms);
        return core;
    };
    // The cases cover both directions at three levels: a key, a variant and a whole record. As
    // each expects one problem only, the check must not report the same difference from both
    // sides.
    const struct {
        const char* what;
        std::map<std::string, CoreForms> core;
        std::string records;
        std::string problem;
    } cases[] = {
        {"key only in the core",
         core_with("Thing", {object_of({"name", "size", "parts", "modes", "extra"})}), good_records,
         "Thing: the core has {extra, modes, name, parts, size}, records.ts "
         "{modes, name, parts, size} (line 4)"},
        {"key only in the pages", good_core,
         replaced(good_records, "  name: string;\n", "  name: string;\n  label: string;\n"),
         "Thing: the core has {modes, name, parts, size}, records.ts "
         "{label, modes, name, parts, size} (line 4)"},
        {"variant key only in the core",
         core_with("Status", {tagged("state", "idle", {}), tagged("state", "busy", {"done"}),
                              tagged("state", "error", {"message"})}),
         good_records,
         "Status \"busy\": the core has {done, state}, records.ts "
         "{done, state, total} (line 11)"},
        {"variant only in the core",
         core_with("Status",
                   {tagged("state", "idle", {}), tagged("state", "busy", {"done", "total"}),
                    tagged("state", "error", {"message"}), tagged("state", "gone", {})}),
         good_records, "Status: the core has state \"gone\", which records.ts lacks (line 11)"},
        {"variant only in the pages", good_core,
         replaced(good_records, "  | { state: \"idle\" }\n",
                  "  | { state: \"idle\" }\n  | { state: \"paused\" }\n"),
         "Status: records.ts has state \"paused\", which the core lacks (line 11)"},
        {"record only in the core", core_with("Other", {object_of({"a"})}), good_records,
         "the core has Other, which records.ts lacks"},
        {"record only in the pages", good_core,
         good_records + "export interface Loose {\n  a: string;\n}\n",
         "records.ts has Loose, which no core record checks (line 20)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_problems(c.core, c.records), std::vector<std::string>{c.problem})
            << c.what;
}

TEST(RecordContractCheck, ATypeOutsideTheFormIsRefused) {
    const struct {
        const char* what;
        std::string records;
        std::string problem;
    } cases[] = {
        {"quoted member", replaced(good_records, "  name: string;", "  \"name\": string;"),
         "records.ts: Thing: not a plain member (quoted or computed) at line 5"},
        {"untagged variant", replaced(good_records, "{ state: \"idle\" }", "{ idle: true }"),
         "records.ts: type Status: a variant without the tag of the others (line 11)"},
        {"union with a name", replaced(good_records, "  | { state: \"idle\" }\n", "  | Idle\n"),
         "records.ts: type Status is not a union of type literals at line 12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record_problems(good_core, c.records), std::vector<std::string>{c.problem})
            << c.what;
}

namespace {

// Gives one form for each alternative of the variant V, so an alternative added later is included
// without any change here. Every alternative must be constructible without arguments.
template <class V, class Write>
CoreForms every_alternative(Write write) {
    CoreForms out;
    // The lambda is called at once, only to obtain the indices as a pack. The fold over the comma
    // then pushes the forms in the order of the alternatives.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (out.push_back(write(V{std::in_place_index<I>})), ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return out;
}

// For writers that return text instead of an object. Malformed text makes parse throw, which fails
// the test.
OJ parsed(const std::string& text) { return OJ::parse(text); }

// Does the same as object_of for a list known only at run time, as the readers give it.
OJ reader_keys(const std::vector<std::string_view>& keys) {
    OJ out = OJ::object();
    for (auto k : keys) out[std::string(k)] = nullptr;
    return out;
}

// Every record the core and the pages pass each other, as the core's writers and readers give it.
std::map<std::string, CoreForms> core_records() {
    namespace s = lumova::settings;
    // Keyed by the names used in records.ts, because record_problems looks them up by name. Most
    // records are written from default values, since the comparison looks at keys and not at what
    // they hold.
    std::map<std::string, CoreForms> r;
    r["Settings"] = {lumova::commands::settings_view(false)};
    r["Profile"] = {s::to_json<OJ>(s::Profile{})};
    r["Account"] = {s::to_json<OJ>(s::Account{})};
    r["SpeedSample"] = {s::to_json<OJ>(s::SpeedSample{1.0, 2.0, 3.0, 4})};
    r["LocalSpeed"] = {s::to_json<OJ>(s::LocalSpeed{})};

    using lumova::llm::EngineStatus;
    // The statuses are listed by hand, unlike the variants passed to every_alternative, so a new
    // state has to be added here to be checked. The arguments are arbitrary; only the state and
    // the keys count.
    for (const auto& status :
         {EngineStatus::missing(1), EngineStatus::downloading(1, 2), EngineStatus::starting(),
          EngineStatus::ready(), EngineStatus::error("x")})
        r["EngineStatus"].push_back(parsed(lumova::llm::serialize_engine_status(status)));

    namespace routing = lumova::routing;
    r["Placement"] = {routing::placement_json(routing::Placement{})};
    r["PlacementEstimate"] = {routing::serialize_skill_placement(routing::SkillPlacement{})};
    r["SkillReport"] = {routing::serialize_skill_report(routing::SkillReport{})};
    r["MachineReport"] = {routing::serialize_machine_report(routing::MachineReport{})};
    r["MachineInfo"] = {lumova::commands::machine_info(8.0)};
    r["MachineMeasure"] = {lumova::llm::measure_progress_json(0, 5)};

    namespace llm = lumova::llm;
    r["RunUpdate"] = every_alternative<llm::RunUpdate>(llm::encode_run_update);
    // Two writers put out this record, one directly and one inside a run update, so both forms are
    // given. The second is taken from the list of an update that holds a single fix.
    r["DateFix"] = {
        lumova::detect::date_fix_json(lumova::detect::DateFix{}),
        llm::encode_run_update(llm::run_update::Fixes{{llm::run_update::Fix{}}})["fixes"][0]};
    // This record and the next are described by the reader's list of known keys and not by a
    // written object.
    r["ChatMessage"] = {reader_keys(lumova::commands::run::message_keys())};
    r["Request"] = {reader_keys(lumova::commands::run::request_keys())};

    r["Follow"] = {lumova::actions::follow_to_json(lumova::actions::Follow{})};
    const auto& typed_key = lumova::actions::typed_key_form();
    // The names of the variants and the flags for their content are parallel lists read with the
    // same index. The content key is added only where the flag is set, so a variant without
    // content must not declare it in the pages either.
    for (std::size_t i = 0; i < typed_key.variants.size(); ++i) {
        OJ form = OJ::object();
        form[std::string(typed_key.tag_key)] = typed_key.variants[i];
        if (typed_key.has_content[i]) form[std::string(typed_key.content_key)] = nullptr;
        r["TypedKey"].push_back(std::move(form));
    }

    namespace inputs = lumova::inputs;
    // One file is enough to obtain both records: the entry itself and, from its list, the
    // description of a file.
    const OJ entry = inputs::describe_files(
        {lumova::documents::CapturedFile{"a.txt", "/dossier/a.txt",
                                         lumova::documents::ReadFailure{"titre", "détail"}}},
        inputs::EntrySource::Selection);
    r["Entry"] = {entry};
    r["EntryFile"] = {entry["files"][0]};

    r["DictationEvent"] = every_alternative<lumova::dictation::DictationEvent>(
        lumova::dictation::encode_dictation_event);

    lumova::os::SummonPayload summon;
    // The origin is filled in so that the payload carries it as an object whose keys can then be
    // checked as SummonOrigin.
    summon.origin = lumova::os::SummonOrigin{};
    const OJ payload = parsed(lumova::os::summon_payload_json(summon));
    r["SummonPayload"] = {payload};
    r["SummonOrigin"] = {payload["origin"]};

    // to_json is overloaded for suggestions and their actions, so its bare name could not be
    // passed as a template argument; the lambda picks the overload.
    r["SuggestionAction"] = every_alternative<lumova::actions::SuggestionAction>(
        [](const lumova::actions::SuggestionAction& a) { return lumova::actions::to_json(a); });
    r["Suggestion"] = {lumova::actions::to_json(lumova::actions::Suggestion{})};
    r["AgendaEvent"] = {lumova::agenda::event_to_json(lumova::agenda::Event{})};
    r["UsageSummary"] = {lumova::stats::summary_json(lumova::stats::UsageSummary{})};
    r["UpdateStatus"] = {lumova::updates::update_status_json(lumova::updates::UpdateStatus{})};
    r["Microphone"] = {lumova::commands::microphone_json(lumova::dictation::Microphone{})};

    lumova::context::Sheet sheet;
    sheet.text = "notes";
    // The four forms vary the flag, the error and the sheet in turn, so that keys tied to any one
    // of them are seen.
    r["ContextStatus"] = {lumova::commands::context_status_json(true, std::nullopt, nullptr),
                          lumova::commands::context_status_json(false, "échec", nullptr),
                          lumova::commands::context_status_json(false, std::nullopt, nullptr),
                          lumova::commands::context_status_json(false, std::nullopt, &sheet)};
    const OJ skills = lumova::skills::list_skills();
    // Without any skill there is no element to take. The name then stays out of the map, and
    // record_problems reports SkillInfo as unchecked if records.ts declares it as a closed record.
    if (!skills.empty()) r["SkillInfo"] = {skills[0]};
    r["LanguageReply"] = {lumova::commands::language_reply("fr", "fr")};
    r["SavedBeside"] = {lumova::commands::saved_beside_json({"/dossier/a.docx"}, "/dossier")};
    return r;
}

}  // namespace

// The real records.ts against what the core's writers put out and its readers know.
TEST(RecordContract, TheCoreAndThePagesNameTheSameKeys) {
    const std::string records_ts = read_file(std::string(LUMOVA_WEB_SRC_DIR) + "/records.ts");
    // As with the kit, an unreadable file stops the test here instead of listing every core record
    // as absent.
    ASSERT_FALSE(records_ts.empty()) << LUMOVA_WEB_SRC_DIR;
    const auto problems = record_problems(core_records(), records_ts);
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << all;
}
