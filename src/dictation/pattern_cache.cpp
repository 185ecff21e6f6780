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

struct Cache {
    std::mutex mutex;
    std::vector<CachedPattern> patterns;  // most recently used first
};

// Never destroyed: a transcript may still be cleaned on a worker thread while the process exits.
Cache& cache() {
    static Cache* const instance = new Cache;
    return *instance;
}

std::shared_ptr<const util::Regex> compile(const std::string& pattern, bool jit) {
    auto compiled = util::Regex::compile(pattern, util::RegexOptions{.jit = jit});
    if (!compiled) return nullptr;
    return std::make_shared<const util::Regex>(std::move(*compiled));
}

// Looks the pattern up and moves it to the front; null when it is not cached.
CachedPattern* find_locked(std::vector<CachedPattern>& patterns, const std::string& pattern) {
    auto found = std::find_if(patterns.begin(), patterns.end(),
                              [&](const CachedPattern& c) { return c.text == pattern; });
    if (found == patterns.end()) return nullptr;
    std::rotate(patterns.begin(), found, found + 1);
    return &patterns.front();
}

}  // namespace

std::shared_ptr<const util::Regex> vocabulary_pattern(const std::string& pattern) {
    Cache& c = cache();
    bool seen = false;
    {
        std::lock_guard lock(c.mutex);
        if (CachedPattern* cached = find_locked(c.patterns, pattern)) {
            if (cached->final) return cached->regex;
            seen = true;
        }
    }

    // A pattern seen once is interpreted; from its second use on it is worth the JIT compilation.
    // Compiled outside the lock: compiling a large alternation takes a while.
    std::shared_ptr<const util::Regex> regex = compile(pattern, seen);

    std::lock_guard lock(c.mutex);
    if (CachedPattern* cached = find_locked(c.patterns, pattern)) {
        if (seen && !cached->final) {
            cached->regex = regex;
            cached->final = true;
        }
        return cached->regex;
    }
    if (c.patterns.size() == kCachedPatterns) c.patterns.pop_back();
    c.patterns.insert(c.patterns.begin(), CachedPattern{pattern, regex, seen || !regex});
    return regex;
}

}  // namespace lumova::dictation
