/*
 * Compiles patterns with PCRE2 and routes matching through one low-level step, Regex::search, on
 * which the finding, counting, replacing and splitting calls are built. A compiled pattern does
 * not change afterwards, while the match data, match context and JIT stack are kept per thread, so
 * threads can share a Regex without locks. Search copies the group offsets into the Match it
 * returns, which leaves the thread's buffers free for the next search, even one made inside a
 * callback. A Match views the subject and points back to its Regex, so both must outlive it.
 */
#include "util/regex.hpp"

// Must come before pcre2.h: it makes the unsuffixed names mean the 8-bit functions, which take the
// UTF-8 bytes of a std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

#include "util/text.hpp"

namespace lumova::util {

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct ContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct JitStackDeleter {
    void operator()(pcre2_jit_stack* s) const { pcre2_jit_stack_free(s); }
};

// Each thread keeps one JIT stack large enough for the long alternations of the date patterns;
// the default 32 KiB one makes such patterns fail with "JIT stack limit".
pcre2_jit_stack* thread_jit_stack() {
    // Created on a thread's first JIT match and freed when the thread ends; it starts at 64 KiB
    // and may grow to 8 MiB.
    thread_local std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack(
        pcre2_jit_stack_create(64 * 1024, 8 * 1024 * 1024, nullptr));
    return stack.get();
}

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (n < 0) return "unknown PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

// Held through a unique_ptr, so moving a Regex hands over the compiled code without copying it.
// The moved-from Regex has no Impl left and may only be assigned to or destroyed.
struct Regex::Impl {
    std::string pattern;
    RegexOptions options;
    pcre2_code* code = nullptr;
    bool jitted = false;
    std::vector<std::pair<std::string, int>> names;

    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, not in the header, because unique_ptr needs the
// complete Impl to delete it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, RegexOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->pattern = std::string(pattern);
    impl->options = options;
    std::uint32_t flags = PCRE2_UTF;
    if (options.ucp) flags |= PCRE2_UCP;
    if (options.caseless) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dotall) flags |= PCRE2_DOTALL;
    if (options.dollar_endonly) flags |= PCRE2_DOLLAR_ENDONLY;
    if (options.extended) flags |= PCRE2_EXTENDED;
    if (options.anchored) flags |= PCRE2_ANCHORED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags,
                               &error, &offset, nullptr);
    if (!impl->code) {
        return std::unexpected("regex error at " + std::to_string(offset) + ": " +
                               error_text(error));
    }
    // A failed JIT compilation is no error: jitted stays false and pcre2_match interprets the
    // pattern instead.
    if (options.jit) impl->jitted = pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE) == 0;

    std::uint32_t name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(impl->code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(impl->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl->code, PCRE2_INFO_NAMETABLE, &table);
    for (std::uint32_t i = 0; i < name_count; ++i) {
        // A table entry is the group number in two bytes, high byte first, then the
        // zero-terminated name: bytes 1 and 2 give group 258.
        PCRE2_SPTR entry = table + i * entry_size;
        int index = (entry[0] << 8) | entry[1];
        impl->names.emplace_back(reinterpret_cast<const char*>(entry + 2), index);
    }
    return Regex(std::move(impl));
}

Regex::Regex(std::string_view pattern, RegexOptions options) {
    auto compiled = compile(pattern, options);
    if (!compiled) throw std::invalid_argument(compiled.error() + " in " + std::string(pattern));
    *this = std::move(*compiled);
}

std::size_t Regex::capture_count() const {
    std::uint32_t n = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &n);
    return n;
}

int Regex::group_index(std::string_view name) const {
    for (const auto& [n, i] : impl_->names)
        if (n == name) return i;
    return -1;
}

const std::string& Regex::pattern() const { return impl_->pattern; }

std::optional<Match> Regex::search(std::string_view subject, std::size_t start,
                                   std::uint32_t flags, bool checked) const {
    // A start equal to the size is let through, since an empty match may still be found at the
    // very end.
    if (start > subject.size()) return std::nullopt;
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data;
    thread_local std::uint32_t data_pairs = 0;
    std::uint32_t pairs = static_cast<std::uint32_t>(capture_count()) + 1;
    // The block is shared by all patterns on this thread and replaced only when too small: after a
    // pattern with 9 groups (10 pairs), one with 3 groups reuses it.
    if (!data || data_pairs < pairs) {
        data.reset(pcre2_match_data_create(pairs, nullptr));
        data_pairs = pairs;
    }
    // Without this flag PCRE2 validates the subject again on every call, which is costly when
    // for_each steps through a long text. Setting it on invalid UTF-8 is undefined behaviour, so
    // the caller must have checked first.
    if (checked) flags |= PCRE2_NO_UTF_CHECK;
    // The match context is per thread (patterns are shared between threads), set for each call.
    thread_local std::unique_ptr<pcre2_match_context, ContextDeleter> context(
        pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context.get(), impl_->options.match_limit);
    pcre2_set_depth_limit(context.get(), impl_->options.depth_limit);
    // With a null callback the last argument is the stack itself; null for both selects PCRE2's
    // default.
    pcre2_jit_stack_assign(context.get(), nullptr, impl_->jitted ? thread_jit_stack() : nullptr);
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         start, flags, data.get(), context.get());
    // Any failure, including the match and depth limits or invalid UTF-8, reads as no match.
    if (rc < 0) return std::nullopt;
    Match m;
    m.subject_ = subject;
    m.re_ = this;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    m.spans_.resize(pairs);
    // rc is one more than the highest group that matched, so later groups are unset, as are
    // skipped ones below it. For (a)|(b), "a" gives rc 2 and group 2 is npos; "b" gives rc 3 and
    // group 1 is npos. Spans cover every group either way, so start() and end() stay in range.
    for (std::uint32_t i = 0; i < pairs; ++i) {
        if (i < static_cast<std::uint32_t>(rc) && ov[2 * i] != PCRE2_UNSET)
            m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
        else
            m.spans_[i] = {Match::npos, Match::npos};
    }
    return m;
}

bool Regex::is_match(std::string_view subject, std::size_t start) const {
    return search(subject, start, 0, false).has_value();
}

std::optional<Match> Regex::find(std::string_view subject, std::size_t start) const {
    return search(subject, start, 0, false);
}

std::optional<Match> Regex::full_match(std::string_view subject) const {
    // Anchoring the end inside the match makes PCRE2 backtrack until the whole subject fits: a|ab
    // matches "ab" in full, where find() would stop at "a".
    auto m = search(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, false);
    return m;
}

void Regex::for_each(std::string_view subject, const std::function<bool(const Match&)>& fn,
                     std::size_t start) const {
    // Checked once here so each search can skip it. Invalid UTF-8 yields no matches, so
    // replace_all returns the subject unchanged and split a single piece. A nonzero start must lie
    // on a character boundary.
    if (!is_valid_utf8(subject)) return;
    std::size_t pos = start;
    std::size_t last_end = Match::npos;
    while (pos <= subject.size()) {
        auto m = search(subject, pos, 0, true);
        if (!m) return;
        // For a* on "baac" the reported spans are 0-0, 1-3 and 4-4; the empty match at 3 touches
        // the end of 1-3 and is passed over.
        if (m->start() == m->end() && m->start() == last_end) {
            // An empty match touching the previous match is not reported.
            if (m->start() >= subject.size()) return;
            pos = m->start() + utf8_sequence_length(static_cast<unsigned char>(subject[m->start()]));
            last_end = Match::npos;
            continue;
        }
        if (!fn(*m)) return;
        if (m->start() == m->end()) {
            if (m->end() >= subject.size()) return;
            // Steps over a whole character, not a byte, to keep pos on a boundary; without a step
            // the same empty match would be found again.
            pos = m->end() + utf8_sequence_length(static_cast<unsigned char>(subject[m->end()]));
        } else {
            pos = m->end();
        }
        last_end = m->end();
    }
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    for_each(subject, [&](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::size_t Regex::count(std::string_view subject) const {
    std::size_t n = 0;
    for_each(subject, [&](const Match&) {
        ++n;
        return true;
    });
    return n;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match&)>& replacer) const {
    std::string out;
    out.reserve(subject.size());
    // End of the last replaced match. Replacing \d+ by "#" in "a12b3" copies "a", then "b" from
    // offset 3, giving "a#b#".
    std::size_t copied = 0;
    for_each(subject, [&](const Match& m) {
        out.append(subject.substr(copied, m.start() - copied));
        out.append(replacer(m));
        copied = m.end();
        return true;
    });
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view literal) const {
    return replace_all(subject, [&](const Match&) { return std::string(literal); });
}

std::string Regex::replace_first(std::string_view subject, std::string_view literal) const {
    auto m = find(subject);
    if (!m) return std::string(subject);
    std::string out(subject.substr(0, m->start()));
    out.append(literal);
    out.append(subject.substr(m->end()));
    return out;
}

// n matches give n + 1 pieces, empty ones included: "a,b," split at commas gives "a", "b" and "".
// The pieces are views into the subject.
std::vector<std::string_view> Regex::split(std::string_view subject) const {
    std::vector<std::string_view> out;
    std::size_t piece = 0;
    for_each(subject, [&](const Match& m) {
        out.push_back(subject.substr(piece, m.start() - piece));
        piece = m.end();
        return true;
    });
    out.push_back(subject.substr(piece));
    return out;
}

std::string_view Match::str(std::size_t g) const {
    if (!matched(g)) return {};
    return subject_.substr(spans_[g].first, spans_[g].second - spans_[g].first);
}

// Unlike str(), tells a group that matched empty text from one that took no part or does not
// exist.
std::optional<std::string_view> Match::group(std::size_t g) const {
    if (!matched(g)) return std::nullopt;
    return str(g);
}

std::optional<std::string_view> Match::named(std::string_view name) const {
    if (!re_) return std::nullopt;
    int i = re_->group_index(name);
    if (i < 0) return std::nullopt;
    return group(static_cast<std::size_t>(i));
}

std::string regex_escape(std::string_view text) {
    std::string out;
    // Room for the worst case, a backslash before every byte.
    out.reserve(text.size() * 2);
    for (char c : text) {
        switch (c) {
            case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
            case '(': case ')': case '[': case ']': case '{': case '}': case '#': case ' ':
            case '-': case '&': case '~':
                out.push_back('\\');
                [[fallthrough]];
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace lumova::util
