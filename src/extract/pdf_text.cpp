#include <poppler/Error.h>
#include <poppler/GlobalParams.h>
#include <poppler/PDFDoc.h>
#include <poppler/Stream.h>
#include <poppler/TextOutputDev.h>
#include <poppler/cpp/poppler-global.h>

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

void count_complaint(ErrorCategory, Goffset, const char*) { ++reader_complaints; }

void append_to(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

// A page's text as the reader's page-by-page interface handed it over: up to its first NUL
// byte or invalid sequence (that interface converts through UTF-16 and stops there), so the
// text is always valid UTF-8.
std::string_view usable_page_text(std::string_view page) {
    if (const auto nul = page.find('\0'); nul != std::string_view::npos) page = page.substr(0, nul);
    if (util::is_valid_utf8(page)) return page;
    std::size_t pos = 0;
    while (pos < page.size()) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(page[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const char32_t c = util::decode_char(page, pos);
        if (c == 0xFFFD && !(pos - start == 3 && static_cast<unsigned char>(page[start]) == 0xEF))
            return page.substr(0, start);
    }
    return page;
}

std::optional<std::string> text_layer(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    quiet_pdf_reader();
    const GlobalParamsIniter reader_settings(count_complaint);
    // The document reads the caller's bytes in place; it owns the stream over them.
    PDFDoc doc(new MemStream(reinterpret_cast<const char*>(bytes.data()), 0,
                             static_cast<Goffset>(bytes.size()), Object(objNull)),
               GooString(), GooString());
    if (!doc.isOk()) return std::nullopt;
    // One text device for every page: it keeps the colour spaces it has built, which a device
    // made for each page would build again (a document's colour profile costs more to build
    // than a page of text costs to lay out). Each page ends with a form feed, as it always did.
    std::string page_text;
    TextOutputDev device(&append_to, &page_text, false, 0, false);
    if (!device.isOk()) return std::nullopt;

    // The reader lays out a whole page at once and offers no bound within a page; the total is
    // bounded between pages, and a document over it counts as one without a usable text.
    const std::uint64_t limit = ReadLimits{}.text_bytes;
    std::string text;
    int pages = doc.getNumPages();
    for (int i = 0; i < pages; ++i) {
        if (!doc.getPage(i + 1)) continue;
        page_text.clear();
        doc.displayPage(&device, i + 1, 72, 72, 0, false, true, false);
        text += usable_page_text(page_text);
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
