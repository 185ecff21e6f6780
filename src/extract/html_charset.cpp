#include "extract/html_charset.hpp"

#include "util/charset.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::extract {
namespace {

// Both forms of the declaration end in "charset=label" inside a meta tag.
const util::Regex& meta_charset_pattern() {
    static const util::Regex re(R"(<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9_.:+-]+))",
                                util::RegexOptions{.caseless = true});
    return re;
}

}  // namespace

std::optional<std::string> declared_html_charset(std::string_view page) {
    auto m = meta_charset_pattern().find(page);
    if (!m) return std::nullopt;
    return std::string(m->str(1));
}

std::string decode_html_page(std::string_view bytes) {
    if (util::is_valid_utf8(bytes)) return std::string(bytes);
    std::string lossy = util::decode_utf8_lossy(bytes);
    // The label is ASCII, so it reads the same in the lossy text as in the bytes.
    std::optional<std::string> label = declared_html_charset(lossy);
    if (!label) return lossy;
    const auto table = util::CharsetTable::open(*label);
    if (!table || table->is_utf8()) return lossy;
    if (auto text = table->to_utf8(bytes)) return *std::move(text);
    return lossy;
}

}  // namespace lumova::extract
