#include "extract/html_charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <climits>
#include <cstring>
#include <memory>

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

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Some tables substitute U+001A; a page's text shows U+FFFD for what it cannot map.
void replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

Converter open_converter(const std::string& label) {
    UErrorCode status = U_ZERO_ERROR;
    Converter conv(ucnv_open(label.c_str(), &status));
    if (U_FAILURE(status) || !conv) return nullptr;
    ucnv_setToUCallBack(conv.get(), replacement_character, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return nullptr;
    return conv;
}

std::optional<std::string> convert(UConverter* conv, std::string_view bytes) {
    if (bytes.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
    std::string out(bytes.size() * 3 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv, out.data(), int32_t(out.size()),
                                         bytes.data(), int32_t(bytes.size()), &status);
    // Three UTF-8 bytes per input byte are enough for every table, so the buffer never overflows.
    if (U_FAILURE(status) || n < 0) return std::nullopt;
    out.resize(std::size_t(n));
    return out;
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
    Converter conv = open_converter(*label);
    if (!conv) return lossy;
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(conv.get(), &status);
    if (U_FAILURE(status) || !name || std::strcmp(name, "UTF-8") == 0) return lossy;
    if (auto text = convert(conv.get(), bytes)) return *std::move(text);
    return lossy;
}

}  // namespace lumova::extract
