#pragma once
// One language's translation table, read from its JSON document.
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumova::i18n {

class TranslationTable {
public:
    // A document that is not one JSON object of texts, or that has anything but blanks, tabs,
    // carriage returns and line feeds after the object, gives an empty table.
    static TranslationTable parse(std::string_view document);

    TranslationTable() = default;
    TranslationTable(TranslationTable&&) = default;
    TranslationTable& operator=(TranslationTable&&) = default;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The translation of a French text, byte for byte; null when there is none.
    const std::string* find(std::string_view text) const {
        auto it = index_.find(text);
        return it == index_.end() ? nullptr : it->second;
    }
    // Keys in document order.
    const std::vector<std::string_view>& keys() const { return order_; }

private:
    // A deque never moves its elements, so the views in the index stay valid.
    std::deque<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string_view, const std::string*> index_;
    std::vector<std::string_view> order_;
};

}  // namespace lumova::i18n
