/*
 * Builds a translation table from a JSON object of strings, keeping the document's order.
 */
#include "i18n/translation_table.hpp"

#include <nlohmann/json.hpp>

namespace lumova::i18n {

TranslationTable TranslationTable::parse(std::string_view document) {
    TranslationTable table;
    auto json = nlohmann::ordered_json::parse(document, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return table;
    // Checked before anything is added, so a single non-string value gives an empty table and not
    // a partial one.
    for (const auto& [key, value] : json.items())
        if (!value.is_string()) return table;
    table.order_.reserve(json.size());
    table.index_.reserve(json.size());
    for (const auto& [key, value] : json.items()) {
        auto& entry = table.entries_.emplace_back(key, value.get<std::string>());
        // The index keeps a pointer into the entry, so stored entries must not move.
        table.index_.emplace(entry.first, &entry.second);
        table.order_.push_back(entry.first);
    }
    return table;
}

}  // namespace lumova::i18n
