#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <mutex>

#include "extract/limits.hpp"
#include "extract/pdf.hpp"
#include "util/text.hpp"

namespace lumova::extract {
namespace {

bool has_five_words(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        bool space = util::is_white_space(util::decode_char(text, pos));
        if (!space && !in_word && ++words >= 5) return true;
        in_word = !space;
    }
    return false;
}

}  // namespace

namespace {
// The reader reports on the thread doing the work, so each thread counts its own complaints.
thread_local std::uint64_t reader_complaints = 0;
}  // namespace

void quiet_pdf_reader() {
    // The reader's complaints about damaged files are only counted: the outcome is what matters.
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function([](const std::string&, void*) { ++reader_complaints; },
                                          nullptr);
    });
}

std::uint64_t pdf_reader_complaints() { return reader_complaints; }

namespace {

// The reader hands each page over as UTF-16; its own conversion back to UTF-8 goes through
// iconv, costs a few percent of a long document's reading and stops at the first unpaired
// surrogate. This one sizes the page's UTF-8 first, then writes it in place; an unpaired
// surrogate gives U+FFFD, so the text is always valid UTF-8.
bool high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void append_utf8(std::string& out, const poppler::ustring& page) {
    const std::size_t n = page.size();
    std::size_t need = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t u = page[i];
        if (u < 0x80)
            need += 1;
        else if (u < 0x800)
            need += 2;
        else if (high_surrogate(u) && i + 1 < n && low_surrogate(page[i + 1]))
            need += 4, ++i;
        else
            need += 3;  // U+FFFD for an unpaired surrogate is three bytes too
    }
    const std::size_t start = out.size();
    out.resize(start + need);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = page[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        if (high_surrogate(c) && i + 1 < n && low_surrogate(page[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(page[++i]) - 0xDC00);
        } else if (high_surrogate(c) || low_surrogate(c)) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::string> text_layer(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    quiet_pdf_reader();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    if (!doc || doc->is_locked()) return std::nullopt;

    // The reader lays out a whole page at once and offers no bound within a page; the total is
    // bounded between pages, and a document over it counts as one without a usable text.
    const std::uint64_t limit = ReadLimits{}.text_bytes;
    std::string text;
    int pages = doc->pages();
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        append_utf8(text, page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        if (text.size() > limit) return std::nullopt;
    }
    if (!has_five_words(text)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> extract_pdf_text(std::span<const std::uint8_t> bytes) {
    try {
        return text_layer(bytes);
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory on a hostile file: no usable text layer
    }
}

}  // namespace lumova::extract
