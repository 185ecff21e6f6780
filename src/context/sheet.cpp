/*
 * Converts the sheet to and from JSON. One table of keys gives each field its number, so the
 * object form (found by key) and the array form (taken by position) pass through the same strict
 * field readers, and one wrong value rejects the whole sheet.
 */
#include "context/sheet.hpp"

#include <array>
#include <string_view>

#include "util/json_reader.hpp"

namespace lumova::context {
namespace {

using Json = nlohmann::ordered_json;

bool read_text(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// 0 to 2^64 - 1, written as an integer (a float such as 3.0 is refused).
bool read_count(const Json& v, std::uint64_t& out) {
    auto n = util::json_read::as_u64(v);
    if (n) out = *n;
    return n.has_value();
}

bool read_texts(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const Json& item : v) {
        // The texts before the wrong item stay in `out`; read_sheet then drops the whole sheet, so
        // they go no further.
        if (!item.is_string()) return false;
        out.push_back(item.get<std::string>());
    }
    return true;
}

// `index` is a position in kKeys: the cases and that array must keep the same order.
bool read_field(std::size_t index, const Json& v, Sheet& sheet) {
    switch (index) {
        case 0:
            return read_text(v, sheet.text);
        case 1:
            return read_count(v, sheet.pages);
        case 2:
            return read_count(v, sheet.read_at_ms);
        case 3:
            return read_texts(v, sheet.sites);
        case 4:
            return read_texts(v, sheet.words);
    }
    return false;
}

constexpr std::array<std::string_view, 5> kKeys = {"text", "pages", "readAtMs", "sites", "words"};

}  // namespace

std::optional<Sheet> read_sheet(const Json& value) {
    Sheet sheet;
    if (value.is_object()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            auto it = value.find(kKeys[i]);
            if (it != value.end() && !read_field(i, *it, sheet)) return std::nullopt;
        }
        return sheet;
    }
    if (value.is_array()) {
        // A shorter array leaves the later fields at their defaults: ["abc", 3] gives a text and 3
        // pages, time 0 and two empty lists.
        if (value.size() > kKeys.size()) return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!read_field(i, value[i], sheet)) return std::nullopt;
        return sheet;
    }
    return std::nullopt;
}

Json sheet_to_json(const Sheet& sheet) {
    Json out = Json::object();
    out["text"] = sheet.text;
    out["pages"] = sheet.pages;
    out["readAtMs"] = sheet.read_at_ms;
    out["sites"] = sheet.sites;
    out["words"] = sheet.words;
    return out;
}

}  // namespace lumova::context
