#pragma once
// One wrapper over PCRE2 for the whole program. Patterns are compiled once (keep a Regex in a
// static or a cache), matched from any thread, and a pattern that runs past its match limit
// counts as "no (more) matches" rather than an error.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::util {

struct RegexOptions {
    bool ucp = true;             // Unicode \b \w \d \s; off gives UTF without UCP (ASCII classes)
    bool caseless = false;
    bool multiline = false;      // ^ and $ at line ends
    bool dotall = false;
    bool dollar_endonly = false; // $ only at the very end of the subject
    bool extended = false;
    bool anchored = false;       // match only at the start position
    bool jit = true;             // leave off for a pattern used once
    std::uint32_t match_limit = 5'000'000;
    std::uint32_t depth_limit = 100'000;
};

// One match: offsets are byte offsets into the subject given to the search.
class Match {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t start(std::size_t group = 0) const { return spans_[group].first; }
    std::size_t end(std::size_t group = 0) const { return spans_[group].second; }
    bool matched(std::size_t group) const {
        return group < spans_.size() && spans_[group].first != npos;
    }
    // The text of a group; empty when the group did not take part.
    std::string_view str(std::size_t group = 0) const;
    std::optional<std::string_view> group(std::size_t group) const;
    std::optional<std::string_view> named(std::string_view name) const;
    std::size_t group_count() const { return spans_.size(); }

private:
    friend class Regex;
    std::string_view subject_;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
    const class Regex* re_ = nullptr;
};

class Regex {
public:
    // For patterns that are part of the program: an invalid one is a programming error and throws.
    explicit Regex(std::string_view pattern, RegexOptions options = {});
    static std::expected<Regex, std::string> compile(std::string_view pattern,
                                                     RegexOptions options = {});

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    ~Regex();

    bool is_match(std::string_view subject, std::size_t start = 0) const;
    std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
    // Whole-subject match (anchored at both ends).
    std::optional<Match> full_match(std::string_view subject) const;

    // Every non-overlapping match from left to right. An empty match right after the previous
    // match is skipped; after an empty match the search goes on one character further.
    // The callback returns false to stop.
    void for_each(std::string_view subject, const std::function<bool(const Match&)>& fn,
                  std::size_t start = 0) const;
    std::vector<Match> find_all(std::string_view subject) const;
    std::size_t count(std::string_view subject) const;

    // Replaces every match by the literal text (no $ expansion).
    std::string replace_all(std::string_view subject, std::string_view literal) const;
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const Match&)>& replacer) const;
    // Only the first match.
    std::string replace_first(std::string_view subject, std::string_view literal) const;
    std::vector<std::string_view> split(std::string_view subject) const;

    std::size_t capture_count() const;       // groups besides the whole match
    int group_index(std::string_view name) const;  // -1 when there is no such name
    const std::string& pattern() const;

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    // Low level search; `checked` says the subject's UTF-8 was already validated.
    std::optional<Match> search(std::string_view subject, std::size_t start, std::uint32_t flags,
                                bool checked) const;
    std::unique_ptr<Impl> impl_;
    friend class Match;
};

// Quotes every metacharacter so the text matches literally.
std::string regex_escape(std::string_view text);

}  // namespace lumova::util
