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
        poppler::byte_array utf8 =
            page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        text.append(utf8.data(), utf8.size());
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        if (text.size() > limit) return std::nullopt;
    }
    if (!util::is_valid_utf8(text)) text = util::decode_utf8_lossy(text);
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
