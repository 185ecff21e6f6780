/*
 * Translates French texts by looking them up in the table of the wanted language, and fills
 * "{name}" placeholders in the result. The tables are parsed together on the first lookup in a
 * language other than French.
 */
#include "i18n/translate.hpp"

#include <array>

#include "i18n/embedded.hpp"
#include "i18n/language.hpp"
#include "i18n/translation_table.hpp"

namespace lumova::i18n {

namespace {

// Tables in the order of supported_codes; index 0 (French) stays empty.
using Tables = std::array<TranslationTable, supported_codes.size()>;

const Tables& tables() {
    // A function-local static: concurrent first callers wait for the one build.
    static const Tables built = [] {
        Tables t;
        // The documents leave French out, so document 0 fills table 1.
        for (std::size_t i = 0; i < embedded::translation_documents.size(); ++i)
            t[i + 1] = TranslationTable::parse(embedded::translation_documents[i]);
        return t;
    }();
    return built;
}

// Starting at 1 means French gives null without building the tables. Codes from ui_language()
// share their pointer with the constant, which settles the match without comparing text.
const TranslationTable* table_of(std::string_view code) {
    for (std::size_t i = 1; i < supported_codes.size(); ++i)
        if (supported_codes[i].data() == code.data() || supported_codes[i] == code)
            return &tables()[i];
    return nullptr;
}

}  // namespace

std::optional<std::string_view> lookup_translation(std::string_view language,
                                                   std::string_view text) {
    const TranslationTable* table = table_of(language);
    if (!table || table->empty()) return std::nullopt;
    if (const std::string* found = table->find(text)) return std::string_view(*found);
    return std::nullopt;
}

std::string_view translate(std::string_view text) {
    return lookup_translation(ui_language(), text).value_or(text);
}

// Pairs apply in turn, so a value containing "{b}" is filled by a later pair named b. A value
// holding its own placeholder cannot loop, because the search runs on the old text while the new
// one is built.
std::string translate_with_args(std::string_view text, std::span<const TranslationArg> args) {
    std::string result(translate(text));
    std::string placeholder;
    for (const auto& [name, value] : args) {
        placeholder.assign("{").append(name).append("}");
        std::string next;
        std::size_t from = 0;
        for (auto at = result.find(placeholder); at != std::string::npos;
             at = result.find(placeholder, from)) {
            next.append(result, from, at - from).append(value);
            from = at + placeholder.size();
        }
        // A match would have moved from past at least the two braces, so 0 means none was found.
        if (from == 0) continue;
        next.append(result, from, std::string::npos);
        result = std::move(next);
    }
    return result;
}

std::string translate_with_args(std::string_view text, std::initializer_list<TranslationArg> args) {
    return translate_with_args(text, std::span<const TranslationArg>(args.begin(), args.size()));
}

}  // namespace lumova::i18n
