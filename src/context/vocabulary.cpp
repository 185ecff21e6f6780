/*
 * Turns submitted texts into stored word counts and derives the vocabulary list from them.
 * Learning splits a text with one pattern, picks the capitalised candidates and adds one to the
 * count of each. Rebuilding joins the sheet's words with the words counted often enough and
 * replaces the list in memory. Learning does not touch that list, so new counts show only after a
 * rebuild. One mutex spans a learner's whole load, update and save; the other covers only the
 * copying of the list.
 */
#include "context/vocabulary.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include "context/store.hpp"
#include "util/text.hpp"

namespace lumova::context {

// Compared with the whole token, case included: "Merci" is dropped, "MERCI" is not.
const std::array<std::string_view, 24> learned_stop_words = {
    "Je",    "Il",    "Le",     "La",     "Un",      "Et",      "Les",      "Une",
    "Dear",  "Nous",  "Vous",   "Elle",   "Pour",    "Mais",    "Merci",    "Hello",
    "Lundi", "Mardi", "Madame", "Thanks", "Bonjour", "Bonsoir", "Monsieur", "Cordialement",
};

namespace {

std::mutex vocabulary_mutex;
std::vector<std::string>& vocabulary_list() {
    static std::vector<std::string> list;
    return list;
}

// Learning is a read-update-write of one key: serialised so that two requests cannot lose each
// other's counts.
std::mutex learning_mutex;

bool is_upper(char32_t c) { return (c >= 'A' && c <= 'Z') || util::is_uppercase(c); }

// A sentence's first word is capitalised anyway, so there it must be all capitals and digits:
// "API2" passes at the start, "Paris" only after another word. A single character fails in both
// places.
bool is_candidate(std::string_view token, bool sentence_start) {
    std::u32string chars = util::to_u32(token);
    if (chars.size() < 2 || !is_upper(chars.front())) return false;
    if (!sentence_start) return true;
    return std::all_of(chars.begin(), chars.end(),
                       [](char32_t c) { return is_upper(c) || (c >= '0' && c <= '9'); });
}

// The word pattern accepts apostrophes after the first letter, so a closing quote can stick to a
// word. The loop handles both forms in any mixture, and "Atlas'" counts together with "Atlas".
std::string without_trailing_apostrophes(std::string_view word) {
    constexpr std::string_view typographic = "\u2019";
    while (true) {
        if (word.ends_with('\'')) {
            word.remove_suffix(1);
        } else if (word.ends_with(typographic)) {
            word.remove_suffix(typographic.size());
        } else {
            return std::string(word);
        }
    }
}

// One bad count discards the whole map, not just its entry. learned_of then starts from empty
// counts, and the next learning writes over the old key.
std::optional<WordCounts> parse_learned(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return std::nullopt;
    WordCounts counts;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto& count = it.value();
        std::uint64_t n = 0;
        if (count.is_number_unsigned()) {
            n = count.get<std::uint64_t>();
        } else if (count.is_number_integer() && count.get<std::int64_t>() >= 0) {
            n = static_cast<std::uint64_t>(count.get<std::int64_t>());
        } else {
            return std::nullopt;
        }
        if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        counts[it.key()] = static_cast<std::uint32_t>(n);
    }
    return counts;
}

WordCounts learned_of(shell::JsonStore& store) {
    auto value = store.get("learned");
    if (!value) return {};
    return parse_learned(*value).value_or(WordCounts{});
}

// Highest count first; equal counts keep the map's byte order.
std::vector<std::pair<std::string, std::uint32_t>> by_count(const WordCounts& counts) {
    std::vector<std::pair<std::string, std::uint32_t>> entries(counts.begin(), counts.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return entries;
}

}  // namespace

const util::Regex& learned_word_pattern() {
    // The hyphen stands last in its class so that it is a literal and not a range.
    static const util::Regex re(R"re([\p{L}][\p{L}\p{N}'’-]*|[.!?\n])re");
    return re;
}

std::set<std::string> vocabulary_candidates(std::string_view text) {
    std::set<std::string> candidates;
    bool sentence_start = true;
    learned_word_pattern().for_each(text, [&](const util::Match& m) {
        std::string_view token = m.str();
        if (token == "." || token == "!" || token == "?" || token == "\n") {
            sentence_start = true;
            return true;
        }
        bool candidate = is_candidate(token, sentence_start);
        // Any word ends the sentence start, candidate or not: in "Le Havre", "Le" is refused as a
        // first word and "Havre" is then accepted.
        sentence_start = false;
        if (!candidate) return true;
        if (std::find(learned_stop_words.begin(), learned_stop_words.end(), token) !=
            learned_stop_words.end())
            return true;
        candidates.insert(without_trailing_apostrophes(token));
        return true;
    });
    return candidates;
}

WordCounts read_learned(const std::filesystem::path& file) {
    auto store = open_context_store(file);
    if (!store) return {};
    return learned_of(**store);
}

void learn_vocabulary(const std::filesystem::path& file, std::string_view text) {
    std::set<std::string> candidates = vocabulary_candidates(text);
    // A text without candidates neither opens nor saves the store.
    if (candidates.empty()) return;
    std::lock_guard lock(learning_mutex);
    auto store = open_context_store(file);
    if (!store) return;
    WordCounts counts = learned_of(**store);
    for (const std::string& word : candidates) {
        std::uint32_t& count = counts[word];
        // The count stays at its maximum instead of wrapping to 0, which would put the commonest
        // word last.
        if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
    }
    // New words compete at once: with 200 stored words counted 2 or more, a word first seen now
    // has count 1, sorts last and is dropped.
    if (counts.size() > learned_max_entries) {
        auto entries = by_count(counts);
        entries.resize(learned_max_entries);
        counts = WordCounts(entries.begin(), entries.end());
    }
    (*store)->set("learned", map_to_json(counts));
    (void)(*store)->save();
}

void learn_vocabulary(std::string_view text) { learn_vocabulary(context_path(), text); }

// Counts decide which learned words enter, byte order only how they are listed. With 38 sheet
// words and learned Zeta 9, Atlas 5 and Beta 3, Zeta and Atlas take the last two places, Beta is
// left out, and the tail is sorted to Atlas, Zeta.
std::vector<std::string> build_vocabulary(const std::vector<std::string>& sheet_words,
                                          const WordCounts& learned) {
    const std::size_t kept_sheet = std::min(vocabulary_max_words, sheet_words.size());
    std::vector<std::string> list = sheet_words;
    std::set<std::string> present(sheet_words.begin(), sheet_words.end());
    WordCounts frequent;
    for (const auto& [word, count] : learned)
        if (count >= learned_min_count) frequent.emplace(word, count);
    for (auto& [word, count] : by_count(frequent)) {
        if (list.size() >= vocabulary_max_words) break;
        if (present.insert(word).second) list.push_back(word);
    }
    if (list.size() > vocabulary_max_words) list.resize(vocabulary_max_words);
    // Sorting starts after the sheet's words, which keep their order. With 40 or more of them the
    // range is empty.
    std::sort(list.begin() + static_cast<std::ptrdiff_t>(kept_sheet), list.end());
    return list;
}

std::vector<std::string> rebuild_vocabulary(const std::filesystem::path& file) {
    std::vector<std::string> sheet_words;
    if (auto sheet = load_context(file)) sheet_words = std::move(sheet->words);
    std::vector<std::string> list = build_vocabulary(sheet_words, read_learned(file));
    {
        // The files are read before the lock is taken, so readers of the list wait only for the
        // copy. Of two simultaneous rebuilds, the last to store wins.
        std::lock_guard lock(vocabulary_mutex);
        vocabulary_list() = list;
    }
    return list;
}

std::vector<std::string> rebuild_vocabulary() { return rebuild_vocabulary(context_path()); }

std::vector<std::string> current_vocabulary() {
    std::lock_guard lock(vocabulary_mutex);
    return vocabulary_list();
}

}  // namespace lumova::context
