/*
 * Turns Word, OpenDocument, PowerPoint, Excel and HTML input into plain text by pattern scans over
 * the markup, with no document tree built. Word and OpenDocument take one path through
 * `markup_entry`, which reads a single archive entry and strips it; the slide and sheet readers
 * open the archive once and read several entries from it. For a workbook the shared strings are
 * collected before the sheets, because cells refer to them by index, and one text budget is handed
 * from sheet to sheet. Text over `limits.text_bytes` is a failure in every format, never a cut.
 */
#include "extract/office.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "extract/html_charset.hpp"
#include "extract/markup.hpp"
#include "extract/zip_archive.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace lumova::extract {
namespace {

using Text = std::expected<std::string, std::string>;

const util::Regex& shared_string_pattern() {
    static const util::Regex re(R"(<si>([\s\S]*?)</si>)");
    return re;
}

// The lazy attribute part tries "/>" before it takes the slash as an attribute character;
// otherwise a self-closed row would run on to the next row's end tag. Group 1 is unmatched for a
// self-closed row.
const util::Regex& row_pattern() {
    static const util::Regex re(R"(<row\b[^>]*?(?:/>|>([\s\S]*?)</row>))");
    return re;
}

// Group 1 is the attributes, group 2 the content. The word boundary keeps longer names such as
// "<col" from passing for cells.
const util::Regex& cell_pattern() {
    static const util::Regex re(R"(<c\b([^>]*?)(?:/>|>([\s\S]*?)</c>))");
    return re;
}

constexpr std::string_view over_text_limit = over_text_reason;

Text markup_entry(const std::string& path, std::string_view entry, const MarkupRules& rules,
                  ReadLimits limits) {
    auto markup = read_zip_entry_text(path, entry, limits);
    if (!markup) return markup;
    std::string text = document_markup_to_text(*markup, rules);
    // The stripped text has a bound of its own, checked once the whole entry has been converted.
    if (text.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    return text;
}

// The workbook's shared strings, end to end in one buffer: an empty item costs its offset only.
class SharedStrings {
public:
    // False once the strings and their count would pass `budget` bytes.
    bool add(std::string_view text, std::uint64_t budget) {
        // Each item also pays 8 bytes for its offset, so empty ones use up the budget too: with
        // 100 bytes, 12 empty items fit and the 13th is refused.
        used_ += text.size() + sizeof(std::uint64_t);
        if (used_ > budget) return false;
        texts_ += text;
        ends_.push_back(texts_.size());
        return true;
    }
    std::size_t size() const { return ends_.size(); }
    // Needs `i < size()`. "ab", "" and "c" are stored as "abc" with ends 2, 2, 3, so item 1 spans
    // 2 to 2 and is empty. The view points into the buffer, so a later `add` can invalidate it.
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(texts_).substr(begin, ends_[i] - begin);
    }

private:
    std::string texts_;
    std::vector<std::uint64_t> ends_;
    std::uint64_t used_ = 0;
};

// The value of a cell: after the first "<v>", up to "</v>", a following "<v>" or the end.
std::string_view cell_value(std::string_view inner) {
    std::size_t open = inner.find("<v>");
    if (open == std::string_view::npos) return {};
    std::string_view rest = inner.substr(open + 3);
    // An absent tag gives npos, the largest value, so the minimum picks whichever tag is present
    // and comes first, or the whole rest when neither is.
    return rest.substr(0, std::min(rest.find("</v>"), rest.find("<v>")));
}

std::string cell_text(std::string_view attributes, std::string_view inner,
                      const SharedStrings& shared) {
    std::string text;
    if (attributes.find(R"(t="s")") != std::string_view::npos) {
        std::string_view value = cell_value(inner);
        std::size_t index = 0;
        // The whole value must be a number: "12x" stops before the x and is refused. A bad or
        // out-of-range index leaves the cell empty instead of failing the workbook.
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
        if (ec == std::errc{} && end == value.data() + value.size() && !value.empty() &&
            index < shared.size())
            text = std::string(shared[index]);
    } else if (attributes.find(R"(t="inlineStr")") != std::string_view::npos) {
        text = normalise_text(markup_to_text(inner, {}));
    } else {
        text = decode_xml_entities(cell_value(inner));
    }
    // Tabs separate cells and line feeds separate rows in the output, so those inside a cell
    // become spaces to keep the columns aligned.
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The column counted from 1, or 0 without a usable reference, which `sheet_rows` takes as "right
// after the previous cell".
std::uint32_t cell_column(std::string_view attributes) {
    std::size_t at = attributes.find(R"(r=")");
    if (at == std::string_view::npos) return 0;
    return xlsx_column_number(attributes.substr(at + 3));
}

// One sheet's rows, each its cells joined by tabs; `budget` is the text still allowed. Empty
// cells are only counted, never stored, so padding up to a far column costs nothing until a row
// with text is written out, and then it is paid from the budget.
std::expected<std::vector<std::string>, std::string> sheet_rows(std::string_view sheet,
                                                                const SharedStrings& shared,
                                                                std::uint64_t& budget) {
    std::vector<std::string> rows;
    bool over = false;
    row_pattern().for_each(sheet, [&](const util::Match& row) {
        std::size_t count = 0;  // cells placed, empty ones included
        std::vector<std::pair<std::size_t, std::string>> filled;  // (position, text), in order
        std::uint64_t row_bytes = 0;  // the written row: every cell's text and separator
        if (row.matched(1)) {
            cell_pattern().for_each(row.str(1), [&](const util::Match& cell) {
                std::string text = cell_text(cell.str(1), cell.str(2), shared);
                // Zero-based, and never below `count`, so the subtraction below can't wrap even
                // when a reference is missing or points backwards. With one cell placed, a
                // reference to column D gives max(4, 2) - 1 = 3.
                std::size_t place = std::max<std::size_t>(cell_column(cell.str(1)), count + 1) - 1;
                row_bytes += place - count + 1 + text.size();
                count = place + 1;
                if (!text.empty()) filled.emplace_back(place, std::move(text));
                // Checked at each cell, before the line is built. A row without text is not
                // written, so its padding alone never exceeds the budget.
                if (!filled.empty() && row_bytes > budget) over = true;
                return !over;
            });
        }
        if (over) return false;
        if (filled.empty()) return true;  // no cells, or only empty ones
        std::string line;
        // One byte more than the line needs, since each cell counts a separator and the last has
        // none; the spare byte pays for the line feed between rows.
        line.reserve(row_bytes);
        // The cell at position p follows p separators.
        std::size_t tabs = 0;
        for (auto& [place, text] : filled) {
            line.append(place - tabs, '\t');
            line += text;
            tabs = place;
        }
        // Trailing empty cells keep their tabs: "x" at 0 and "y" at 3 with `count` 5 give x, three
        // tabs, y, one tab.
        line.append(count - 1 - tabs, '\t');
        budget -= std::min<std::uint64_t>(budget, row_bytes);
        rows.push_back(std::move(line));
        return true;
    });
    if (over) return std::unexpected(std::string(over_text_limit));
    return rows;
}

}  // namespace

std::expected<std::string, std::string> read_zip_entry_text(const std::string& path,
                                                            std::string_view entry,
                                                            ReadLimits limits) {
    auto archive = ZipArchive::open(path, limits);
    if (!archive) return std::unexpected(archive.error());
    auto text = archive->read_text(entry);
    if (!text) return std::unexpected(text.error().reason);
    return std::move(*text);
}

std::expected<std::string, std::string> read_docx_text(const std::string& path, ReadLimits limits) {
    return markup_entry(path, "word/document.xml", docx_rules, limits);
}

std::expected<std::string, std::string> read_odt_text(const std::string& path, ReadLimits limits) {
    return markup_entry(path, "content.xml", odt_rules, limits);
}

std::expected<std::string, std::string> read_html_text(std::string_view bytes, ReadLimits limits) {
    std::string text = markup_to_text(decode_html_page(bytes), html_block_tags);
    if (text.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    return text;
}

std::optional<std::uint32_t> pptx_slide_number(std::string_view entry) {
    constexpr std::string_view prefix = "ppt/slides/slide";
    constexpr std::string_view suffix = ".xml";
    // Equal length is refused as well, so `middle` has at least one character when its front is
    // read.
    if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(suffix))
        return std::nullopt;
    std::string_view middle =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (middle.front() == '+') middle.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), n);
    // `middle` can be empty here after a lone plus sign. A number above 32 bits sets `ec`.
    if (middle.empty() || ec != std::errc{} || end != middle.data() + middle.size())
        return std::nullopt;
    return n;
}

std::expected<std::string, std::string> read_pptx_text(const std::string& path, ReadLimits limits) {
    auto archive = ZipArchive::open(path, limits);
    if (!archive) return std::unexpected(archive.error());
    std::vector<std::uint32_t> numbers;
    for (const std::string& name : archive->entry_names())
        if (auto n = pptx_slide_number(name)) numbers.push_back(*n);
    // Numeric order puts slide 2 before slide 10, and `unique` below removes only neighbouring
    // duplicates.
    std::sort(numbers.begin(), numbers.end());
    // Names such as slide01.xml, slide001.xml and slide+1.xml all give 1, and the slide read is
    // the one named from the number: each slide once.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    std::string out;
    for (std::uint32_t n : numbers) {
        std::string number = std::to_string(n);
        auto markup = archive->read_text("ppt/slides/slide" + number + ".xml");
        if (!markup) return std::unexpected(markup.error().reason);
        std::string slide = normalise_text(markup_to_text(*markup, pptx_block_tags));
        // A slide without text is left out, but later slides keep their own numbers.
        if (slide.empty()) continue;
        out += "Diapositive " + number + "\n" + slide + "\n\n";
        if (out.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    }
    return out;
}

std::uint32_t xlsx_column_number(std::string_view reference) {
    std::uint32_t column = 0;
    for (char c : reference) {
        std::uint32_t letter;
        if (c >= 'A' && c <= 'Z')
            letter = static_cast<std::uint32_t>(c - 'A') + 1;
        else if (c >= 'a' && c <= 'z')
            letter = static_cast<std::uint32_t>(c - 'a') + 1;
        else
            break;
        // Base 26 with digits 1 to 26: "XFD" goes 24, 630, 16384, the last column accepted.
        // Checking after each letter keeps the product far from overflow, however long the
        // reference.
        column = column * 26 + letter;
        if (column > xlsx_max_columns) return 0;
    }
    return column;
}

std::expected<std::string, std::string> read_xlsx_text(const std::string& path, ReadLimits limits) {
    auto archive = ZipArchive::open(path, limits);
    if (!archive) return std::unexpected(archive.error());

    // The strings are counted, in number and bytes, against a text budget of their own while they
    // are collected: a small file can list millions of empty items.
    SharedStrings shared;
    // A workbook whose shared strings can't be read still gives its other cells, as indexes into
    // the empty list yield empty text; only a passed limit fails it.
    if (auto strings = archive->read_text("xl/sharedStrings.xml")) {
        bool over = false;
        shared_string_pattern().for_each(*strings, [&](const util::Match& m) {
            over = !shared.add(normalise_text(markup_to_text(m.str(1), {})), limits.text_bytes);
            return !over;
        });
        if (over) return std::unexpected(std::string(over_text_limit));
    } else if (strings.error().kind == ZipReadError::Kind::OverLimit) {
        return std::unexpected(strings.error().reason);
    }

    std::string out;
    std::uint64_t budget = limits.text_bytes;
    for (int n = 1; n <= 30; ++n) {
        std::string number = std::to_string(n);
        auto sheet = archive->read_text("xl/worksheets/sheet" + number + ".xml");
        if (!sheet) {
            // A sheet over the limit must not pass for the end of the workbook; any other read
            // error ends the loop, keeping the sheets read so far.
            if (sheet.error().kind == ZipReadError::Kind::OverLimit)
                return std::unexpected(sheet.error().reason);
            break;
        }
        auto rows = sheet_rows(*sheet, shared, budget);
        if (!rows) return std::unexpected(rows.error());
        if (rows->empty()) continue;
        std::string block = "Feuille " + number + "\n";
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (i > 0) block.push_back('\n');
            block += (*rows)[i];
        }
        block += "\n\n";
        out += block;
        // The budget covers rows only, so the headings and blank lines are caught by this check on
        // the whole output.
        if (out.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    }
    return out;
}

}  // namespace lumova::extract
