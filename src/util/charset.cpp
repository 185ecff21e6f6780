/*
 * Converts bytes in a named character set to UTF-8 with one ICU converter held by each table.
 * Opening it installs a callback that decides what unmappable input becomes, and each conversion
 * then resets and drives that same converter. Although to_utf8 is const it changes converter
 * state, so two threads must not use one table at once.
 */
#include "util/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <climits>
#include <cstring>

namespace lumova::util {

namespace {

UConverter* as_converter(void* c) { return static_cast<UConverter*>(c); }

void replacement_character(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* status) {
    // Reasons past this one are reset, close and clone notices, which carry no bad input and must
    // write nothing.
    if (reason > UCNV_IRREGULAR) return;
    *status = U_ZERO_ERROR;
    const UChar replacement = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

}  // namespace

void CharsetTable::Closer::operator()(void* c) const { ucnv_close(as_converter(c)); }

std::optional<CharsetTable> CharsetTable::open(const std::string& label) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(label.c_str(), &status);
    if (U_FAILURE(status) || !c) {
        if (c) ucnv_close(c);
        return std::nullopt;
    }
    // The table owns the converter from here, so the failure return below closes it.
    CharsetTable table(c);
    ucnv_setToUCallBack(c, replacement_character, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return table;
}

bool CharsetTable::is_utf8() const {
    UErrorCode status = U_ZERO_ERROR;
    const char* name = ucnv_getName(as_converter(conv_.get()), &status);
    return U_SUCCESS(status) && name && std::strcmp(name, "UTF-8") == 0;
}

std::optional<std::string> CharsetTable::to_utf8(std::string_view bytes) const {
    if (bytes.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
    UConverter* conv = as_converter(conv_.get());
    // U+FFFD takes three bytes in UTF-8, hence three per input byte; the size check above keeps
    // this within int32_t.
    std::string out(bytes.size() * 3 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_reset(conv);
        const int32_t n = ucnv_toAlgorithmic(UCNV_UTF8, conv, out.data(), int32_t(out.size()),
                                             bytes.data(), int32_t(bytes.size()), &status);
        // A table mapping one byte to more than three UTF-8 bytes gets one exact second pass.
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            if (n < 0 || std::size_t(n) > std::size_t(INT32_MAX) - 1) return std::nullopt;
            // On overflow n is the full length needed; the extra byte holds the terminator, so the
            // second pass does not end in the same warning.
            out.assign(std::size_t(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        out.resize(std::size_t(n));
        return out;
    }
    return std::nullopt;
}

}  // namespace lumova::util
