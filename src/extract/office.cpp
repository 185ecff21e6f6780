#include "extract/office.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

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

const util::Regex& row_pattern() {
    static const util::Regex re(R"(<row\b[^>]*?(?:/>|>([\s\S]*?)</row>))");
    return re;
}

const util::Regex& cell_pattern() {
    static const util::Regex re(R"(<c\b([^>]*?)(?:/>|>([\s\S]*?)</c>))");
    return re;
}

constexpr std::string_view over_text_limit = "text over the limit";

Text markup_entry(const std::string& path, std::string_view entry,
                  std::span<const std::string_view> block_tags, ReadLimits limits) {
    auto markup = read_zip_entry_text(path, entry, limits);
    if (!markup) return markup;
    std::string text = markup_to_text(*markup, block_tags);
    if (text.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    return text;
}

// The value of a cell: after the first "<v>", up to "</v>", a following "<v>" or the end.
std::string_view cell_value(std::string_view inner) {
    std::size_t open = inner.find("<v>");
    if (open == std::string_view::npos) return {};
    std::string_view rest = inner.substr(open + 3);
    return rest.substr(0, std::min(rest.find("</v>"), rest.find("<v>")));
}

std::string cell_text(std::string_view attributes, std::string_view inner,
                      const std::vector<std::string>& shared) {
    std::string text;
    if (attributes.find(R"(t="s")") != std::string_view::npos) {
        std::string_view value = cell_value(inner);
        std::size_t index = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
        if (ec == std::errc{} && end == value.data() + value.size() && !value.empty() &&
            index < shared.size())
            text = shared[index];
    } else if (attributes.find(R"(t="inlineStr")") != std::string_view::npos) {
        text = normalise_text(markup_to_text(inner, {}));
    } else {
        text = decode_xml_entities(cell_value(inner));
    }
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::uint32_t cell_column(std::string_view attributes) {
    std::size_t at = attributes.find(R"(r=")");
    if (at == std::string_view::npos) return 0;
    return xlsx_column_number(attributes.substr(at + 3));
}

// One sheet's rows, each its cells joined by tabs; `budget` is the text still allowed.
std::expected<std::vector<std::string>, std::string> sheet_rows(
    std::string_view sheet, const std::vector<std::string>& shared, std::uint64_t& budget) {
    std::vector<std::string> rows;
    bool over = false;
    row_pattern().for_each(sheet, [&](const util::Match& row) {
        std::vector<std::string> cells;
        std::uint64_t row_bytes = 0;
        auto spend = [&](std::uint64_t n) {
            row_bytes += n;
            if (row_bytes > budget) over = true;
            return !over;
        };
        if (row.matched(1)) {
            cell_pattern().for_each(row.str(1), [&](const util::Match& cell) {
                std::string text = cell_text(cell.str(1), cell.str(2), shared);
                std::size_t k = cells.size();
                std::size_t place = std::max<std::size_t>(cell_column(cell.str(1)), k + 1) - 1;
                // Every cell, padding included, costs its separator.
                if (!spend(place - k + 1 + text.size())) return false;
                cells.resize(place);
                cells.push_back(std::move(text));
                return true;
            });
        }
        if (over) return false;
        bool all_empty =
            std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return c.empty(); });
        if (cells.empty() || all_empty) return true;
        std::string line;
        line.reserve(row_bytes);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line.push_back('\t');
            line += cells[i];
        }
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
    return markup_entry(path, "word/document.xml", docx_block_tags, limits);
}

std::expected<std::string, std::string> read_odt_text(const std::string& path, ReadLimits limits) {
    return markup_entry(path, "content.xml", odt_block_tags, limits);
}

std::expected<std::string, std::string> read_html_text(std::string_view bytes, ReadLimits limits) {
    std::string text = markup_to_text(util::decode_utf8_lossy(bytes), html_block_tags);
    if (text.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    return text;
}

std::optional<std::uint32_t> pptx_slide_number(std::string_view entry) {
    constexpr std::string_view prefix = "ppt/slides/slide";
    constexpr std::string_view suffix = ".xml";
    if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(suffix))
        return std::nullopt;
    std::string_view middle =
        entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    if (middle.front() == '+') middle.remove_prefix(1);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), n);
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
    std::sort(numbers.begin(), numbers.end());

    std::string out;
    for (std::uint32_t n : numbers) {
        std::string number = std::to_string(n);
        auto markup = archive->read_text("ppt/slides/slide" + number + ".xml");
        if (!markup) return std::unexpected(markup.error().reason);
        std::string slide = normalise_text(markup_to_text(*markup, pptx_block_tags));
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
        column = column * 26 + letter;
        if (column > xlsx_max_columns) return 0;
    }
    return column;
}

std::expected<std::string, std::string> read_xlsx_text(const std::string& path, ReadLimits limits) {
    auto archive = ZipArchive::open(path, limits);
    if (!archive) return std::unexpected(archive.error());

    std::vector<std::string> shared;
    if (auto strings = archive->read_text("xl/sharedStrings.xml")) {
        shared_string_pattern().for_each(*strings, [&](const util::Match& m) {
            shared.push_back(normalise_text(markup_to_text(m.str(1), {})));
            return true;
        });
    } else if (strings.error().kind == ZipReadError::Kind::OverLimit) {
        return std::unexpected(strings.error().reason);
    }

    std::string out;
    std::uint64_t budget = limits.text_bytes;
    for (int n = 1; n <= 30; ++n) {
        std::string number = std::to_string(n);
        auto sheet = archive->read_text("xl/worksheets/sheet" + number + ".xml");
        if (!sheet) {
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
        if (out.size() > limits.text_bytes) return std::unexpected(std::string(over_text_limit));
    }
    return out;
}

}  // namespace lumova::extract
