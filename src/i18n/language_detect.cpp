/*
 * Decides the language of a text in stages: repair the bytes, blank out links, count frequent
 * words, and ask the statistical identifier only when the counts are not clear. One numbering ties
 * the stages together: a language's number is its list in frequent_words, its bit in a
 * LanguageSet, its place in the counts and its row in detected_languages. The word index is built
 * on first use and only read afterwards.
 */
#include "i18n/language_detect.hpp"

#include <algorithm>
#include <string>

#include "detect_words/link_pattern.hpp"
#include "i18n/frequent_words.hpp"
#include "i18n/language.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::i18n {

namespace {

constexpr std::size_t language_count = detected_languages.size();

// Bit i set for each language i whose list holds a word.
using LanguageSet = std::uint32_t;
static_assert(language_count <= 32, "a bit for every detected language");

// The frequent words in one open-addressing hash table, each with the languages that list it.
// A probe compares the length first, then the bytes.
class WordIndex {
public:
    // A word listed by several languages lands in one slot and gathers their bits: lists 0 and 3
    // would give 1 | 8 = 9.
    WordIndex() {
        for (std::size_t lang = 0; lang < language_count; ++lang)
            for (std::string_view word : frequent_words(lang)) {
                max_length_ = std::max(max_length_, word.size());
                Slot& slot = slots_[slot_of(word)];
                slot.word = word;
                slot.languages |= LanguageSet{1} << lang;
            }
    }

    std::size_t max_length() const { return max_length_; }

    // The word must already be lower-case. Empty and over-long words are answered without a probe;
    // an unlisted one ends at an empty slot, whose set is 0.
    LanguageSet languages_of(std::string_view word) const {
        if (word.empty() || word.size() > max_length_) return 0;
        return slots_[slot_of(word)].languages;
    }

private:
    // An empty word marks a free slot. The views point into the constant lists, so the slots own
    // no text.
    struct Slot {
        std::string_view word;
        LanguageSet languages = 0;
    };
    // A power of two, twice the capacity that frequent_words.cpp holds the lists to.
    static constexpr std::size_t slot_count = 2 * frequent_word_capacity;

    // The bytes are taken as unsigned char, so those of accented letters are not sign-extended
    // before the xor.
    static std::size_t hash(std::string_view word) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (unsigned char c : word) h = (h ^ c) * 16777619u;
        return h;
    }

    // The slot holding the word, or the empty slot where it would go.
    std::size_t slot_of(std::string_view word) const {
        // The mask wraps the probe from slot 1023 to slot 0. The loop ends because the lists fill
        // at most 512 of the 1024 slots, so a free one is always met.
        for (std::size_t i = hash(word) & (slot_count - 1);; i = (i + 1) & (slot_count - 1)) {
            const Slot& slot = slots_[i];
            if (slot.word.empty() || (slot.word.size() == word.size() && slot.word == word))
                return i;
        }
    }

    std::array<Slot, slot_count> slots_{};
    std::size_t max_length_ = 0;
};

// Concurrent first callers wait for the one construction; later calls only read.
const WordIndex& word_index() {
    static const WordIndex index;
    return index;
}

// Takes the character as written, before lower-casing, so only the lower-case forms count.
bool is_french_accent(char32_t c) {
    switch (c) {
        case U'é': case U'è': case U'ê': case U'ç': case U'à':
        case U'ù': case U'â': case U'î': case U'ô': case U'û':
            return true;
        default:
            return false;
    }
}

// No character between the ASCII letters and U+00AA is a letter, so that range skips the table
// lookup. Apostrophes, digits and hyphens end a word: "l'été" is cut into "l" and "été".
bool is_word_letter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return c >= 0xAA && util::is_alphabetic(c);
}

// A repeated word counts each time. The field words also counts words that no list holds.
struct Scan {
    std::size_t words = 0;
    std::array<std::size_t, language_count> counts{};
    bool french_accents = false;
};

// Cuts the text into words and counts the listed ones. Words are lower-cased with the full
// mapping; it differs from the one-character mapping only for U+0130 and a final capital sigma,
// so only words holding those go through the whole-word mapping.
Scan scan_words(std::string_view text) {
    const WordIndex& index = word_index();
    Scan scan;
    std::string lowered;
    lowered.reserve(64);
    bool in_word = false;
    bool special = false;
    std::size_t word_start = 0;
    auto finish_word = [&](std::size_t end) {
        ++scan.words;
        LanguageSet languages = 0;
        if (special)
            languages = index.languages_of(util::to_lower(text.substr(word_start, end - word_start)));
        else if (lowered.size() <= index.max_length())
            languages = index.languages_of(lowered);
        // The shift walks the bits from language 0 up and stops once none is left: the set 9
        // raises counts 0 and 3.
        for (std::size_t lang = 0; languages != 0; ++lang, languages >>= 1)
            if (languages & 1) ++scan.counts[lang];
        in_word = false;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The start of the character is kept because decoding moves pos past it; a word ends where
        // its separator begins.
        const std::size_t at = pos;
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        char32_t c;
        if (byte < 0x80) {
            c = byte;
            ++pos;
        } else {
            c = util::decode_char(text, pos);
        }
        if (!is_word_letter(c)) {
            if (in_word) finish_word(at);
            continue;
        }
        if (!in_word) {
            in_word = true;
            special = false;
            word_start = at;
            lowered.clear();
        }
        if (c < 0x80) {
            lowered.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
        } else {
            if (is_french_accent(c)) scan.french_accents = true;
            if (c == 0x130 || c == 0x3A3) special = true;
            // Past the longest listed word the spelling no longer matters.
            if (lowered.size() <= index.max_length()) util::append_utf8(lowered, util::lower_char(c));
        }
    }
    // A text that ends in a letter has no separator to close its last word.
    if (in_word) finish_word(text.size());
    return scan;
}

std::string clean_text(std::string_view text) {
    // Every alternative of the pattern needs one of these, so most texts skip the regex.
    if (text.find('@') == std::string_view::npos && text.find("http") == std::string_view::npos &&
        text.find("www.") == std::string_view::npos)
        return std::string(text);
    // The space keeps the words on either side of a link apart, while the link's own parts no
    // longer count as words.
    return detect::link_pattern().replace_all(text, " ");
}

DetectedLanguage language_at(std::size_t index) { return detected_languages[index].language; }

}  // namespace

// The number serves directly as the index, which the order check beside the records makes valid.
std::string_view detected_language_code(DetectedLanguage language) {
    return detected_languages[static_cast<std::size_t>(language)].code;
}

// None for a code outside the eight, which a statistical identifier may well give.
std::optional<DetectedLanguage> detected_language_of_code(std::string_view code) {
    for (const auto& record : detected_languages)
        if (record.code == code) return record.language;
    return std::nullopt;
}

std::optional<DetectedLanguage> detect_language(std::string_view text) {
    return detect_language(text, statistical_identifier());
}

std::optional<DetectedLanguage> detect_language(std::string_view raw,
                                                const LanguageIdentifier& identifier) {
    // Declared outside the branch because raw may point into it until the text is cleaned.
    std::string valid;
    if (!util::is_valid_utf8(raw)) {
        valid = util::decode_utf8_lossy(raw);
        raw = valid;
    }
    const std::string cleaned = clean_text(raw);
    const Scan scan = scan_words(cleaned);

    // Too few words for the counts to mean much: "Bonjour Anna, merci" has three, so it gets the
    // UI language although two of them are listed as French.
    if (scan.words < 4)
        return detected_language_of_code(ui_language()).value_or(DetectedLanguage::French);

    std::array<std::size_t, language_count> order;
    for (std::size_t i = 0; i < language_count; ++i) order[i] = i;
    // The stable sort leaves tied languages in number order, so French comes first in any tie it
    // shares.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scan.counts[a] > scan.counts[b]; });
    const std::size_t best = order[0];
    const std::size_t best_count = scan.counts[best];
    const std::size_t second_count = scan.counts[order[1]];
    const std::size_t french_count = scan.counts[0];
    // French has at least 80 % of the best count, in whole numbers: against 5, a count of 4 passes
    // (40 >= 40) and 3 does not (30). It is also true when both are 0, so the fallback asks for
    // one French word as well.
    const bool french_near_best = 10 * french_count >= 8 * best_count;

    // A clear win takes two hits and a lead over the runner-up. French still wins when close
    // behind: English 5 and French 4 give French, English 5 and French 3 give English.
    if (best_count >= 2 && best_count > second_count)
        return french_near_best ? DetectedLanguage::French : language_at(best);

    // Used whenever the identifier gives no usable answer: French if its words support it,
    // otherwise none.
    auto fallback = [&]() -> std::optional<DetectedLanguage> {
        if (french_count >= 1 && french_near_best) return DetectedLanguage::French;
        return std::nullopt;
    };

    const auto identified = identifier.identify(cleaned);
    if (!identified) return fallback();
    const auto language = detected_language_of_code(identified->code);
    if (!language) return fallback();
    // These accents are rare in English, German and Dutch, so they speak against such an answer.
    // Spanish, Italian and Portuguese use some of them too and are not doubted here.
    if (scan.french_accents &&
        (*language == DetectedLanguage::English || *language == DetectedLanguage::German ||
         *language == DetectedLanguage::Dutch))
        return fallback();
    if (identified->confidence >= 0.2) return language;
    // A weak answer still counts when the only language with a listed word, found once, is the
    // same one.
    if (best_count == 1 && second_count == 0 && language_at(best) == *language) return language;
    return fallback();
}

std::optional<std::string_view> get_detected_language_name(std::optional<DetectedLanguage> language) {
    if (!language) return std::nullopt;
    return get_language_name(detected_language_code(*language));
}

std::string_view get_ui_language_name() { return get_language_name(ui_language()); }

}  // namespace lumova::i18n
