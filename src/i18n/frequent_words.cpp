/*
 * Holds a short list of telling words for every detected language and hands out one list by the
 * language's number. The detection builds its word index from these lists and looks up the words
 * it cuts from a text, comparing bytes. An entry can therefore match only if it is lower-case
 * UTF-8 made of letters alone, with no apostrophe, hyphen or space. Two compile-time checks guard
 * the lists: none may be missing, and together they must fit the index.
 */
#include "i18n/frequent_words.hpp"

#include <algorithm>

#include "util/languages.hpp"

namespace lumova::i18n {

namespace {

// French is list 0, the number the detection reads its French count from.
constexpr std::string_view french[] = {
    "et",    "est",   "des",  "une",   "pour",  "qui",    "dans",  "vous", "nous", "je",
    "pas",   "sur",   "avec", "merci", "bonjour", "au",   "aux",   "ce",   "cette", "mais",
    "sont",  "votre", "notre", "très", "aussi", "être",   "été",   "avons", "pouvez", "chez",
    "nos",   "elle",  "mon",  "mes",   "leur",  "cela",   "ça",    "fait", "faire"};
constexpr std::string_view english[] = {
    "the",  "and",    "is",     "to",   "of",    "you",  "for",   "that", "with",  "this",
    "are",  "we",     "your",   "have", "be",    "please", "thanks", "hi", "will",  "it",
    "at",   "my",     "can",    "if",   "our",   "they", "there", "would", "could", "should"};
constexpr std::string_view spanish[] = {
    "y",     "el",      "es",      "ya",      "los",     "las",   "muy",    "sin",
    "hola",  "pero",    "usted",   "hemos",   "desde",   "estoy", "puede",  "días",
    "buenos", "gracias", "nuestra", "nuestro", "ustedes", "mañana", "escribo", "también"};
constexpr std::string_view german[] = {
    "der",   "die",   "das",   "und",   "ist",    "nicht",  "sie",    "wir",   "ich",
    "mit",   "für",   "ein",   "eine",  "bitte",  "danke",  "zu",     "auf",   "den",
    "dem",   "ihnen", "uns",   "sehr",  "gerne",  "haben",  "wird",   "dein",  "deine",
    "deinen", "deiner", "unser", "unsere", "unseren", "ihre", "ihren"};
constexpr std::string_view italian[] = {
    "il",    "è",     "ho",    "gli",    "che",    "per",    "non",    "lei",
    "sono",  "ciao",  "alla",  "della",  "anche",  "molto",  "siamo",  "nella",
    "grazie", "questo", "questa", "nostro", "nostra", "abbiamo"};
constexpr std::string_view dutch[] = {
    "u",    "ik",   "op",    "uw",    "het",   "een",   "van",    "wij",    "dat",
    "ook",  "bij",  "met",   "niet",  "voor",  "zijn",  "naar",   "maar",   "deze",
    "onze", "graag", "wordt", "jullie", "hebben", "bedankt", "groeten"};
constexpr std::string_view portuguese[] = {
    "os",   "é",     "um",    "em",    "uma",   "com",   "seu",     "sua",     "dos",
    "às",   "já",    "não",   "olá",   "nós",   "são",   "pela",    "pelo",    "até",
    "pode", "aqui",  "você",  "muito", "então", "também", "estamos", "obrigado", "obrigada"};
// Lengths are counted in bytes: "dziękuję" has 8 letters but 10 bytes, which makes it the longest
// entry of the lists and so sets the length limit of the index.
constexpr std::string_view polish[] = {
    "na",  "nie",  "że",   "dla",    "pan",    "jak",    "czy",    "się",
    "jest", "pani", "oraz", "przez", "jestem", "proszę", "będzie", "dziękuję"};

// One list per detected language, which are as many as the codes.
constexpr std::array<std::span<const std::string_view>, util::language_codes.size()> lists = {
    french, english, spanish, german, italian, dutch, portuguese, polish};

// A row left out of the initializer would be a default, empty span, which this catches. It cannot
// see the order, so a new list must go at the position of its language's number.
static_assert(std::ranges::none_of(lists, &std::span<const std::string_view>::empty),
              "a list for every detected language, in the order of DetectedLanguage");
static_assert(
    [] {
        // Entries are added up list by list, so a word standing in two lists would count twice;
        // the sum is never below the number of slots needed.
        std::size_t total = 0;
        for (const auto& list : lists) total += list.size();
        return total <= frequent_word_capacity;
    }(),
    "the words fit the index of the detection");

}  // namespace

// An index past the last language throws std::out_of_range. The span points at constant arrays, so
// it stays valid for the whole process.
std::span<const std::string_view> frequent_words(std::size_t language_index) {
    return lists.at(language_index);
}

}  // namespace lumova::i18n
