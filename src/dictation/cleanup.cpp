/*
 * Turns the raw transcript of a speech model into the text that was spoken, stripping what the
 * model adds: credits, echoes of its prompt, runs of letters, stuck repetitions and recited
 * vocabulary. Whole sentences are judged first, then the edges of the text, then single words, and
 * the vocabulary steps run last on the rejoined result. The order matters: splitting sentences
 * relies on the single spaces made just before, and the word steps share one list and one
 * "changed" flag that decides whether a short remainder is kept. Nothing is kept between calls; an
 * empty string means nothing usable was left.
 */
#include "dictation/cleanup.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "dictation/format.hpp"
#include "dictation/pattern_cache.hpp"
#include "dictation/vocabulary.hpp"
#include "util/text.hpp"

namespace lumova::dictation {

namespace {

using namespace std::string_view_literals;

// Texts that only subtitle credits and echoed prompts hold: the whole transcript is dropped.
// The domain is the subtitling community that speech models recite from video credits.
constexpr std::array kBannedTexts{
    "Transcribe the following"sv,
    "Amara.org"sv,
    "Sous-titres réalisés"sv,
    "Sous-titrage"sv,
};

// A sentence holding one of these stems and one of the instruction markers echoes the prompt.
constexpr std::array kTranscriptionStems{"transcri"sv, "trascri"sv, "transkr"sv, "transcreva"sv};
// Searched in lower-cased text, as are the stems and the prompt phrases, so an entry with a
// capital would never match.
constexpr std::array kInstructionMarkers{
    "chiffres"sv, "digits"sv,         "ziffern"sv, "cifre"sv,         "cijfers"sv,    "dígitos"sv,
    "cyfr"sv,     "nouvelle ligne"sv, "newline"sv, "saut de ligne"sv, "exactement"sv, "exactly"sv,
};

// Phrases of the transcription prompt itself.
constexpr std::array kPromptPhrases{
    "names and terms"sv,    "noms et termes"sv,
    "spell them exactly"sv, "only output the transcription"sv,
    "speech segment"sv,     "segment de parole"sv,
    "into french text"sv,   "en texte français"sv,
};

// First words (lower-cased) of a sentence that orders a transcription.
constexpr std::array kLeadingImperatives{
    "transcris"sv,   "trascrivi"sv,   "transcribe"sv,   "transcreva"sv,    "transcriba"sv,
    "transcrivez"sv, "transkrybuj"sv, "transcribeer"sv, "transkribiere"sv,
};

// Heading words, compared ignoring ASCII case only.
constexpr std::array kHeadings{
    "Transcribe"sv,    "Transcription"sv, "Transcript"sv,    "Transcrire"sv,
    "Transcrivez"sv,   "Transkription"sv, "Transkribiere"sv, "Trascrizione"sv,
    "Transcripción"sv, "Transcrição"sv,   "Transkrypcja"sv,  "Transcriptie"sv,
};

// Imperatives stuck to the end of the text, compared exactly.
constexpr std::array kTrailingImperatives{
    "Trascrivi"sv,  "Transcribe"sv,  "Transcrire"sv,
    "Transcriba"sv, "Transcrivez"sv, "Transkribiere"sv,
};

// A word of exactly 30 letters stays, one of 31 goes unless it looks like a link or an address.
constexpr std::size_t kLongestWordWithoutLink = 30;  // letters
// "aaa" stays, "aaaa" goes.
constexpr std::size_t kLetterRun = 4;
constexpr std::size_t kLongestPhrase = 4;
// Applied only when a word was removed; an untouched "Oui" passes whatever its length.
constexpr std::size_t kFewestWordsAfterChange = 3;

// Plain substring search on bytes, case included: the caller lower-cases the text first where case
// should not count.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](std::string_view e) { return text.find(e) != std::string_view::npos; });
}

// The whole word must match, so punctuation still attached to it prevents a match.
template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& entries) {
    return std::find(entries.begin(), entries.end(), word) != entries.end();
}

// Joins the first `count` words with single spaces; `count` must not exceed the size of the list.
// The result owns its text, so it may outlive the viewed one.
std::string join_words(const std::vector<std::string_view>& words, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += words[i];
    }
    return out;
}

std::string join_words(const std::vector<std::string_view>& words) {
    return join_words(words, words.size());
}

// Works byte by byte, so `chars` must hold ASCII only, or it could cut a UTF-8 letter in half. The
// result is a view into `text` and lives no longer than it.
std::string_view strip_trailing(std::string_view text, std::string_view chars) {
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

bool ends_with_any(std::string_view text, std::string_view chars) {
    return !text.empty() && chars.find(text.back()) != std::string_view::npos;
}

// Step 3: a sentence ends right after the space that follows ".", "!" or "?".
std::vector<std::string_view> split_sentences(std::string_view text) {
    // The pieces put end to end give the input back, since each keeps its closing space. "Oui.
    // Non" gives "Oui. " and "Non", while "3.5" stays whole because no space follows the point.
    std::vector<std::string_view> sentences;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '.' && c != '!' && c != '?') continue;
        // A mark on the last byte has nothing after it to test; the final push takes the
        // remainder.
        if (i + 1 == text.size()) break;
        if (text[i + 1] == ' ') {
            sentences.push_back(text.substr(start, i + 2 - start));
            start = i + 2;
            // Steps over the space already handed to the sentence.
            ++i;
        }
    }
    if (start < text.size()) sentences.push_back(text.substr(start));
    return sentences;
}

// Step 4: sentences that echo the transcription prompt.
bool echoes_prompt(std::string_view sentence) {
    const std::string lower = util::to_lower(sentence);
    // Both are required, because a speaker may well talk about a transcription, or about digits,
    // without reciting the prompt.
    if (contains_any(lower, kTranscriptionStems) && contains_any(lower, kInstructionMarkers))
        return true;
    if (contains_any(lower, kPromptPhrases)) return true;
    // The words are views into `lower`, which must stay alive until the comparison is done.
    const std::vector<std::string_view> words = util::split_whitespace(lower);
    return !words.empty() && is_one_of(words.front(), kLeadingImperatives);
}

// The heading goes only with its colon, attached or standing alone: "Transcription: bonjour" and
// "Transcription : bonjour" both give "bonjour", but "Transcription terminée" is left as it is.
std::string remove_heading(std::string_view text) {
    std::vector<std::string_view> words = util::split_whitespace(text);
    if (!words.empty()) {
        const std::string_view first = words.front();
        const std::string_view bare = strip_trailing(first, ":");
        const bool heading = !bare.empty() && std::any_of(kHeadings.begin(), kHeadings.end(),
                                                          [&](std::string_view h) {
                                                              return util::iequals_ascii(bare, h);
                                                          });
        if (heading) {
            if (first.ends_with(':'))
                words.erase(words.begin());
            else if (words.size() > 1 && words[1] == ":")
                words.erase(words.begin(), words.begin() + 2);
        }
    }
    return join_words(words);
}

// Removes a final imperative that runs on from the speech, and hands its closing mark to the word
// before: "Merci, Transcribe." gives "Merci.".
std::string remove_trailing_imperative(std::string text) {
    const std::vector<std::string_view> words = util::split_whitespace(text);
    // A lone imperative stays, as there is no speech before it to separate it from.
    if (words.size() < 2) return text;
    const std::string_view last = words.back();
    const std::string_view stem = strip_trailing(last, "!,.:?");
    if (stem.empty() || !is_one_of(stem, kTrailingImperatives)) return text;
    // After a closed sentence the word stands on its own rather than stuck to the text, so it is
    // kept.
    if (ends_with_any(words[words.size() - 2], "!.:?")) return text;

    const std::string body = join_words(words, words.size() - 1);
    std::string out(strip_trailing(body, ","));
    // `stem` is a prefix of `last`, so the substring is just the punctuation after it; a colon or
    // comma at its end is dropped, a full stop is kept.
    out += strip_trailing(last.substr(stem.size()), ":,");
    return out;
}

// Step 8: the lower-cased letters of a word decide whether it is a run of letters, not a word.
bool is_garbage_word(std::string_view word) {
    std::size_t letters = 0;
    std::size_t run = 0;
    char32_t previous = 0;
    bool run_found = false;
    auto add_letter = [&](char32_t letter) {
        ++letters;
        // The first letter always starts a run of 1, as there is no previous letter to compare it
        // with.
        run = (letters > 1 && letter == previous) ? run + 1 : 1;
        previous = letter;
        if (run >= kLetterRun) run_found = true;
    };
    std::size_t pos = 0;
    while (pos < word.size()) {
        const std::size_t start = pos;
        const char32_t c = util::decode_char(word, pos);
        // Skipped characters do not end a run: "h-h-h-h" counts as four. Digits are not letters
        // here, so "10000" is not a run.
        if (!util::is_alphabetic(c)) continue;
        if (c < 0x80) {
            add_letter(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c);
        } else {
            // Lower-casing can yield more than one code point, so each is counted by itself.
            for (char32_t l : util::to_u32(util::to_lower(word.substr(start, pos - start))))
                add_letter(l);
        }
    }
    if (run_found) return true;
    // Only the length test spares links and addresses; a run of letters has already decided above.
    return letters > kLongestWordWithoutLink && word.find_first_of("@./") == std::string_view::npos;
}

// An empty word passes, a word with attached punctuation such as "oui," does not.
bool is_letters_and_digits(std::string_view word) {
    std::size_t pos = 0;
    while (pos < word.size()) {
        if (!util::is_alphanumeric(util::decode_char(word, pos))) return false;
    }
    return true;
}

bool begins_uppercase(std::string_view word) {
    std::size_t pos = 0;
    return !word.empty() && util::is_uppercase(util::decode_char(word, pos));
}

// `text` is a view into the string that was split, which must outlive the list; `form` is owned. A
// word made only of punctuation has an empty form.
struct Word {
    std::string_view text;
    std::string form;  // compared form: trimmed of non-alphanumerics, lower-cased
};

// Step 9: a word or a phrase of up to four words said three or four times in a row.
bool collapse_repetitions(std::vector<Word>& words) {
    bool changed = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Shorter phrases are tried first, and the first that collapses ends the search at this
        // position.
        for (std::size_t k = 1; k <= kLongestPhrase; ++k) {
            const std::size_t n = words.size();
            if (n - i < k) continue;
            bool empty_form = false;
            for (std::size_t j = i; j < i + k; ++j)
                empty_form = empty_form || words[j].form.empty();
            // Words of pure punctuation all share the empty form and would pass for repetitions of
            // one another.
            if (empty_form) continue;

            std::size_t reps = 1;
            // Goes on only while one more whole phrase fits. For "je pense je pense je pense", k
            // is 2 and n is 6: `reps` reaches 3, then 8 exceeds 6 and the loop stops.
            while (i + (reps + 1) * k <= n) {
                bool same = true;
                for (std::size_t j = 0; j < k && same; ++j)
                    same = words[i + reps * k + j].form == words[i + j].form;
                if (!same) break;
                ++reps;
            }

            std::size_t threshold = 3;
            // People do repeat single words, so three are enough only if the first is capitalised
            // and none carries punctuation: "Merci Merci Merci" shrinks to one, "non non non"
            // stays, a fourth "non" makes it collapse. Longer phrases always need three.
            if (k == 1) {
                bool plain = begins_uppercase(words[i].text);
                for (std::size_t j = i; j < i + reps && plain; ++j)
                    plain = is_letters_and_digits(words[j].text);
                threshold = plain ? 3 : 4;
            }
            if (reps >= threshold) {
                // The first saying stays, with its own case and punctuation. With i = 0, k = 2 and
                // three sayings, words 2 to 5 go.
                words.erase(words.begin() + static_cast<std::ptrdiff_t>(i + k),
                            words.begin() + static_cast<std::ptrdiff_t>(i + reps * k));
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// " ." becomes "." unless the full stop begins a word: ".NET" keeps the space before it.
std::string close_up_full_stops(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at).starts_with(" .")) {
            // A separate position, because decoding advances it while `at` must stay on the space.
            std::size_t next = at + 2;
            const bool word =
                next < text.size() && util::is_alphanumeric(util::decode_char(text, next));
            if (!word) {
                out += '.';
                at += 2;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

// Step 11: three or more vocabulary terms in a row are the vocabulary recited, not speech.
std::string remove_recited_vocabulary(std::string text, std::span<const std::string> vocabulary) {
    // Without an alternation there is nothing to search for, and the text returns untouched.
    const std::optional<std::string> alternation = vocabulary_regex(vocabulary);
    if (!alternation) return text;
    const auto pattern =
        vocabulary_pattern("(?i)(?:[\\s,:;]*" + std::string(kEntryStart) + "(?:" + *alternation +
                           ")" + std::string(kEntryEnd) + "){3,}[\\s,.;:]*");
    if (!pattern) return text;

    // A space, not nothing, so that the words on either side of a removed list do not merge; the
    // join then reduces doubled spaces.
    const std::string replaced = pattern->replace_all(text, " ");
    const std::string joined = join_words(util::split_whitespace(replaced));
    // `trimmed` is a view into `joined`, hence the named string. This tidying also applies when no
    // list was found.
    const std::string_view trimmed = util::trim(strip_trailing(joined, ",:;"));
    return close_up_full_stops(util::replace_all(trimmed, " ,", ","));
}

}  // namespace

std::string clean_transcript(std::string_view text, std::span<const std::string> vocabulary) {
    // 1. Credits and echoed prompts: nothing else runs.
    if (contains_any(text, kBannedTexts)) return {};

    // 2. Single spaces.
    const std::string spaced = join_words(util::split_whitespace(text));

    // 3–4. Sentences that echo the prompt go.
    std::string kept;
    // Kept sentences still carry their closing space, so they can be appended directly.
    for (std::string_view sentence : split_sentences(spaced)) {
        if (!echoes_prompt(sentence)) kept += sentence;
    }

    // 5. Edges.
    std::string edged(util::trim(strip_trailing(util::trim(kept), ",")));

    // 6–7. Heading and trailing imperative.
    const std::string bare = remove_trailing_imperative(remove_heading(edged));

    // 8. Runs of letters that are no words.
    bool changed = false;
    // These words view `bare`, which is therefore a named string that lives to the end of the
    // function.
    std::vector<Word> words;
    for (std::string_view word : util::split_whitespace(bare)) {
        if (is_garbage_word(word)) {
            changed = true;
            continue;
        }
        // The form ignores case and outer punctuation, so "Non," and "non" count as the same word.
        words.push_back(Word{word, util::to_lower(trim_non_alphanumeric(word))});
    }

    // 9–10. Repetitions, and what is left after a change.
    if (collapse_repetitions(words)) changed = true;
    std::string result;
    // One or two words left after a removal are taken as debris: "non non non non" shrinks to one
    // word, and the result stays empty.
    if (!changed || words.size() >= kFewestWordsAfterChange) {
        std::vector<std::string_view> kept_words;
        kept_words.reserve(words.size());
        for (const Word& word : words) kept_words.push_back(word.text);
        result = join_words(kept_words);
    }

    // 11–12. The vocabulary.
    result = remove_recited_vocabulary(std::move(result), vocabulary);
    // Correction comes after the removal, so it only works on text that is to be kept.
    return correct_vocabulary(result, vocabulary);
}

}  // namespace lumova::dictation
