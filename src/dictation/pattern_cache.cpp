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
};

std::mutex cache_mutex;
std::vector<CachedPattern> cache;  // most recently used first

}  // namespace

std::shared_ptr<const util::Regex> vocabulary_pattern(const std::string& pattern) {
    {
        std::lock_guard lock(cache_mutex);
        auto found = std::find_if(cache.begin(), cache.end(),
                                  [&](const CachedPattern& c) { return c.text == pattern; });
        if (found != cache.end()) {
            std::rotate(cache.begin(), found, found + 1);
            return cache.front().regex;
        }
    }

    std::shared_ptr<const util::Regex> regex;
    if (auto compiled = util::Regex::compile(pattern, util::RegexOptions{.jit = false}))
        regex = std::make_shared<const util::Regex>(std::move(*compiled));

    std::lock_guard lock(cache_mutex);
    auto found = std::find_if(cache.begin(), cache.end(),
                              [&](const CachedPattern& c) { return c.text == pattern; });
    if (found == cache.end()) {
        if (cache.size() == kCachedPatterns) cache.pop_back();
        cache.insert(cache.begin(), CachedPattern{pattern, regex});
    }
    return regex;
}

}  // namespace lumova::dictation
