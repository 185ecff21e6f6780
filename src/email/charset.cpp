#include "email/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "util/text.hpp"

namespace lumova::email {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU substitutes U+001A instead of U+FFFD for tables whose own substitute byte is 0x1A (several
// East Asian ones); a control character has no place in a mail's text.
void replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* status) {
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

Converter open_converter(const std::string& label) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(label.c_str(), &status);
    if (U_FAILURE(status)) {
        if (c) ucnv_close(c);
        return nullptr;
    }
    ucnv_setToUCallBack(c, replacement_character, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        ucnv_close(c);
        return nullptr;
    }
    return Converter(c);
}

std::string latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes) util::append_utf8(out, char32_t(b));
    return out;
}

bool has_non_ascii(std::string_view bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c >= 0x80; });
}

// The bytes through the converter's table; U+FFFD stands for what the table cannot map.
std::optional<std::string> convert(UConverter* conv, std::string_view bytes) {
    if (bytes.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
    std::string out(bytes.size() * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv, out.data(), int32_t(out.size()),
                                             bytes.data(), int32_t(bytes.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            if (n < 0 || std::size_t(n) > std::size_t(INT32_MAX) - 1) return std::nullopt;
            out.assign(std::size_t(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        out.resize(std::size_t(n));
        return out;
    }
    return std::nullopt;
}

bool is_utf8_converter(UConverter* conv) {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(conv, &status);
    return U_SUCCESS(status) && name && std::strcmp(name, "UTF-8") == 0;
}

bool is_latin_family(std::string_view lower) {
    return lower.find("8859") != std::string_view::npos ||
           lower.find("1252") != std::string_view::npos ||
           lower.find("latin") != std::string_view::npos;
}

}  // namespace

std::string decode_charset(std::string_view bytes, std::string_view label) {
    const std::string lower = util::ascii_lower(util::trim(label));
    if (lower.empty()) return util::is_valid_utf8(bytes) ? std::string(bytes) : latin1(bytes);

    Converter conv = open_converter(lower);
    if (conv && is_utf8_converter(conv.get())) return util::decode_utf8_lossy(bytes);
    if (is_latin_family(lower)) {
        if (conv)
            if (auto text = convert(conv.get(), bytes)) return *std::move(text);
        return latin1(bytes);
    }
    if (has_non_ascii(bytes) && util::is_valid_utf8(bytes)) return std::string(bytes);
    if (conv)
        if (auto text = convert(conv.get(), bytes)) return *std::move(text);
    return util::decode_utf8_lossy(bytes);
}

}  // namespace lumova::email
