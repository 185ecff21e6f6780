// The transcript functions on any text: valid UTF-8 in, valid UTF-8 out, and the trimmed word
// always a part of its input. Vocabulary entries from the input go through the pattern builders;
// the whole pipeline runs with one of a few fixed vocabularies, so that the pattern cache settles.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dictation/cleanup.hpp"
#include "dictation/format.hpp"
#include "dictation/vocabulary.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::vector<std::vector<std::string>> kVocabularies = {
    {},
    {"Acme", "Dupont", "Zéphyr"},
    {"Jean-Pierre Dupont", "Kubernetes", "Martin", "Martine", " ", "C++", "a.b|c"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumova;
    // Transcripts of one segment are short; longer inputs only slow the search down.
    if (size == 0 || size > 1024) return 0;
    const auto& vocabulary = kVocabularies[data[0] % kVocabularies.size()];
    const std::string text = util::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    check(util::is_valid_utf8(dictation::clean_transcript(text, vocabulary)));
    check(util::is_valid_utf8(dictation::correct_vocabulary(text, vocabulary)));
    check(util::is_valid_utf8(dictation::apply_spoken_format(text)));
    for (const std::string& word : dictation::lowercase_words(text)) check(!word.empty());
    const std::string_view trimmed = dictation::trim_non_alphanumeric(text);
    check(trimmed.data() >= text.data() &&
          trimmed.data() + trimmed.size() <= text.data() + text.size());
    check(util::is_valid_utf8(trimmed));

    // The lines of the text as vocabulary entries: every one must match itself literally.
    std::vector<std::string> entries;
    for (std::string_view line : util::split_whitespace(text)) entries.emplace_back(line);
    if (auto alternation = dictation::vocabulary_regex(entries)) {
        auto pattern =
            util::Regex::compile("^(?:" + *alternation + ")$", util::RegexOptions{.jit = false});
        check(pattern.has_value());
        for (const std::string& entry : entries) check(pattern->is_match(entry));
    }
    for (const auto& candidate : dictation::vocabulary_candidates(entries))
        check(util::scalar_count(candidate.key) > 4 && util::is_valid_utf8(candidate.key));
    return 0;
}
