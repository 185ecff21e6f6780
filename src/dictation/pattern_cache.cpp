#include "dictation/pattern_cache.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace lumova::dictation {

namespace {

// Two patterns per vocabulary (correction and recited list); a few vocabularies cover a change
// of vocabulary while older dictations still run.
constexpr std::size_t kCachedPatterns = 8;

struct CachedPattern {
    std::string text;
    std::shared_ptr<const util::Regex> regex;  // null: the pattern does not compile
    bool final = false;                        // JIT-compiled, or known not to compile
};

std::mutex cache_mutex;
std::vector<CachedPattern> cache;  // most recently used first

std::shared_ptr<const util::Regex> compile(const std::string& pattern, bool jit) {
    auto compiled = util::Regex::compile(pattern, util::RegexOptions{.jit = jit});
    if (!compiled) return nullptr;
    return std::make_shared<const util::Regex>(std::move(*compiled));
}

// Looks the pattern up and moves it to the front; null when it is not cached.
CachedPattern* find_locked(const std::string& pattern) {
    auto found = std::find_if(cache.begin(), cache.end(),
                              [&](const CachedPattern& c) { return c.text == pattern; });
    if (found == cache.end()) return nullptr;
    std::rotate(cache.begin(), found, found + 1);
    return &cache.front();
}

}  // namespace

std::shared_ptr<const util::Regex> vocabulary_pattern(const std::string& pattern) {
    bool seen = false;
    {
        std::lock_guard lock(cache_mutex);
        if (CachedPattern* cached = find_locked(pattern)) {
            if (cached->final) return cached->regex;
            seen = true;
        }
    }

    // A pattern seen once is interpreted; from its second use on it is worth the JIT compilation.
    // Compiled outside the lock: compiling a large alternation takes a while.
    std::shared_ptr<const util::Regex> regex = compile(pattern, seen);

    std::lock_guard lock(cache_mutex);
    if (CachedPattern* cached = find_locked(pattern)) {
        if (seen && !cached->final) {
            cached->regex = regex;
            cached->final = true;
        }
        return cached->regex;
    }
    if (cache.size() == kCachedPatterns) cache.pop_back();
    cache.insert(cache.begin(), CachedPattern{pattern, regex, seen || !regex});
    return regex;
}

}  // namespace lumova::dictation
