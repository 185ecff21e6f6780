/*
 * Replaces secrets in a text with a fixed mask, in two steps: known values are matched literally,
 * then a list of patterns catches credentials by the name before them. known_secrets gathers the
 * values for the first step from settings, environment and caller.
 */
#include "diagnostics/mask.hpp"

#include <cstdlib>

#include "settings/settings.hpp"
#include "util/regex.hpp"

namespace lumova::diagnostics {

namespace {

util::RegexOptions caseless() {
    util::RegexOptions o;
    o.caseless = true;
    return o;
}

// Each pattern keeps its group 1 (the name and separator) and masks the rest of the match.
const std::vector<util::Regex>& patterns() {
    // Compiled once, on first use. Each pattern works on the previous one's output, so the order
    // of this list matters.
    static const std::vector<util::Regex> p = [] {
        std::vector<util::Regex> v;
        // Header lines first, so the whole value goes, whatever its scheme.
        v.emplace_back(R"re(((?:authorization|x-lumova-install)\s*[:=]\s*)[^\r\n"',;]+)re",
                       caseless());
        v.emplace_back(R"re((bearer\s+)[^\s"',;]+)re", caseless());
        v.emplace_back(R"re((--api-key(?:\s+|=))[^\s"']+)re", caseless());
        // JSON: "token": "value"
        v.emplace_back(R"re(("(?:token|api_key|apikey|password|secret)"\s*:\s*")(?:[^"\\]|\\.)*)re",
                       caseless());
        // key=value or key: value
        v.emplace_back(R"re((\b(?:token|api_key|apikey|password|secret)\s*[=:]\s*)[^\s"',;&]+)re",
                       caseless());
        // Group 1 is an empty word boundary here, so the mask replaces the whole match, "install:"
        // included.
        v.emplace_back(R"re((\b)install:[^\s"',;]+)re", caseless());
        return v;
    }();
    return p;
}

std::string replace_all_literal(std::string text, const std::string& what) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), masked);
        // Continues after the inserted mask, so replaced text is not searched again.
        at += masked.size();
    }
    return text;
}

}  // namespace

std::string mask_secrets(std::string_view text, const std::vector<std::string>& known) {
    std::string out(text);
    // The length test also keeps out empty strings, on which replace_all_literal would never
    // finish.
    for (const auto& k : known)
        if (k.size() >= min_secret_length) out = replace_all_literal(std::move(out), k);
    for (const auto& re : patterns())
        out = re.replace_all(out, [](const util::Match& m) {
            std::string r(m.str(1));
            if (m.str(1).size() == m.str(0).size()) return r;  // nothing after the name
            if (m.str(0).substr(m.str(1).size()) == masked) return std::string(m.str(0));
            r += masked;
            return r;
        });
    return out;
}

std::vector<std::string> known_secrets(const std::vector<std::string>& extra) {
    std::vector<std::string> out = extra;
    settings::Settings s = settings::load_settings();
    if (s.account && !s.account->token.empty()) out.push_back(s.account->token);
    if (!s.remote_token.empty()) out.push_back(s.remote_token);
    // A variable that is set but empty is ignored.
    if (const char* t = std::getenv("LUMOVA_API_TOKEN"); t && *t) out.emplace_back(t);
    return out;
}

}  // namespace lumova::diagnostics
