// The document part of the package: text only, so it can be fuzzed without libzip.
#include <algorithm>
#include <string>

#include "docx/docx.hpp"
#include "util/text.hpp"

namespace lumova::docx {
namespace {

constexpr std::string_view declaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";
// Border widths are in eighths of a point, so 4 is a half-point line.
constexpr std::string_view border = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"C9CED8\"";
// A tab is an element of its own, not a character of the text: this closes the open text element,
// puts the tab and opens the next one inside the same run.
constexpr std::string_view tab_fragment = "</w:t><w:tab/><w:t xml:space=\"preserve\">";

std::string_view trim_ascii_ws(std::string_view s) { return util::trim(s); }

// XML 1.0 refuses C0 controls (but tab, line feed, carriage return) and U+FFFE / U+FFFF; word
// processors refuse the document then. Line ends never reach a run.
std::string drop_refused(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The tab is kept because docx_run turns it into its own element.
        if (c < 0x20 && c != '\t') continue;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. Other characters starting with EF
        // pass, and so does an EF with fewer than two bytes after it.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
             static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
            // Two bytes here and one from the loop's own step skip the whole character.
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Spacing is in twentieths of a point, so 120 leaves 6 points after each paragraph; blank lines of
// the text add nothing.
void paragraph(std::string& out, const std::string& runs) {
    out += "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
    out += runs;
    out += "</w:p>";
}

bool is_table_line(std::string_view line) {
    const auto t = util::trim_start(line);
    return !t.empty() && t.front() == '|';
}

}  // namespace

// The override must name the document part by its path in the package; under the default for "xml"
// it would be plain XML and not a Word document.
const std::string_view content_types_xml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/"
    "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";

// Readers find the main document through this relationship, so its target must stay the same path
// as in the content types.
const std::string_view package_rels_xml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

// The properties must come before the text in a run, and are left out when empty. `size` is in
// half-points: 28 is 14 points. The preserved space keeps the blanks at the ends of a piece, where
// a bold word was cut out of its sentence.
std::string docx_run(std::string_view text, bool bold, std::optional<unsigned> size) {
    std::string props;
    if (bold) props += "<w:b/>";
    if (size) props += "<w:sz w:val=\"" + std::to_string(*size) + "\"/>";
    std::string out = "<w:r>";
    if (!props.empty()) out += "<w:rPr>" + props + "</w:rPr>";
    out += "<w:t xml:space=\"preserve\">";
    for (char c : drop_refused(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += tab_fragment;
                break;
            default:
                out.push_back(c);
        }
    }
    out += "</w:t></w:r>";
    return out;
}

// The text is cut at each "**" and the odd pieces are bold: "a **b** c" gives "a ", bold "b" and "
// c". An empty piece writes no run but still counts, so "**b**" is bold from its start. A mark
// left open makes the rest bold.
std::string docx_runs(std::string_view text, bool bold, bool heading) {
    std::string out;
    std::size_t index = 0, pos = 0;
    for (;;) {
        const auto next = text.find("**", pos);
        const auto piece =
            text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        if (!piece.empty())
            out += docx_run(piece, bold || index % 2 == 1,
                            heading ? std::optional<unsigned>(28) : std::nullopt);
        if (next == std::string_view::npos) break;
        pos = next + 2;
        ++index;
    }
    return out;
}

// The outer bars are stripped before the cut, so "| a | b |" gives "a" and "b" and not two empty
// cells around them. A line of bars alone gives one empty cell.
std::vector<std::vector<std::string>> pipe_table_rows(const std::vector<std::string_view>& lines) {
    std::vector<std::vector<std::string>> rows;
    for (auto line : lines) {
        auto t = trim_ascii_ws(line);
        while (!t.empty() && t.front() == '|') t.remove_prefix(1);
        while (!t.empty() && t.back() == '|') t.remove_suffix(1);
        std::vector<std::string> cells;
        std::size_t pos = 0;
        for (;;) {
            const auto bar = t.find('|', pos);
            cells.emplace_back(trim_ascii_ws(
                t.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos)));
            if (bar == std::string_view::npos) break;
            pos = bar + 1;
        }
        // A row such as "|---|:--:|" only separates the header and is dropped. One empty cell, or
        // one with any other character, is enough to keep the row.
        const bool separator = std::all_of(cells.begin(), cells.end(), [](const std::string& c) {
            return !c.empty() && c.find_first_not_of("-: ") == std::string::npos;
        });
        if (!separator) rows.push_back(std::move(cells));
    }
    return rows;
}

std::string docx_body(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    // `<=` lets an empty text, or one ending with a line end, give a last empty line; `pos` then
    // passes the size and the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    std::string out;
    // No step in the loop header: each branch must move `i` itself. The table test here and
    // is_table_line must agree on a block's first line, or the block would be empty and the loop
    // would never end.
    for (std::size_t i = 0; i < lines.size();) {
        if (util::trim(lines[i]).starts_with("|")) {
            std::vector<std::string_view> block;
            while (i < lines.size() && is_table_line(lines[i])) block.push_back(lines[i++]);
            out += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
            for (std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"})
                out += "<w:" + std::string(side) + " " + std::string(border) + "/>";
            out += "</w:tblBorders></w:tblPr>";
            // The first row kept is the header, in bold, whether or not a separator row followed
            // it.
            bool header = true;
            for (const auto& row : pipe_table_rows(block)) {
                out += "<w:tr>";
                for (const auto& cell : row)
                    out += "<w:tc><w:p>" + docx_runs(cell, header, false) + "</w:p></w:tc>";
                out += "</w:tr>";
                header = false;
            }
            // Blank lines give no paragraph, so this empty one is what keeps two tables in a row
            // apart.
            out += "</w:tbl><w:p/>";
            continue;
        }
        const auto line = util::trim(lines[i++]);
        if (line.empty()) continue;
        std::string runs;
        // The space after the marks is required: "#tag" and "#### x" stay plain paragraphs. The
        // three levels look the same, bold at 14 points.
        if (line.size() > 1 &&
            (line.starts_with("### ") || line.starts_with("## ") || line.starts_with("# "))) {
            const auto space = line.find(' ');
            runs = docx_runs(line.substr(space + 1), true, true);
        } else if (line.size() > 1 &&
                   (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("• "))) {
            // Searching for the space fits each marker, as "•" takes three bytes and "-" one. The
            // bullet is written as text and a tab, not as a Word list, which would need a
            // numbering part in the package.
            const auto space = line.find(' ');
            runs = docx_run("•\t", false, std::nullopt) +
                   docx_runs(line.substr(space + 1), false, false);
        } else {
            runs = docx_runs(line, false, false);
        }
        paragraph(out, runs);
    }
    return out;
}

// The section properties must be the last element of the body. Sizes are in twentieths of a point:
// 11906 by 16838 is A4, and 1417 about 2.5 cm of margin.
std::string document_xml(std::string_view text) {
    std::string out(declaration);
    out +=
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>";
    out += docx_body(text);
    out +=
        "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1417\" "
        "w:right=\"1417\" w:bottom=\"1417\" w:left=\"1417\" w:header=\"708\" "
        "w:footer=\"708\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
    return out;
}

}  // namespace lumova::docx
