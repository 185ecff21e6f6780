/*
 * Checks the readers that turn Word, OpenDocument, Excel, PowerPoint and HTML input into plain
 * text, and the limits that stop them on oversized input. The archive tests build a file in a
 * temporary directory, read it through the public function for its format, and compare the whole
 * text or just success and failure. Small ReadLimits let modest files cross a limit, and the same
 * file is often read with the default limits first to show that it is otherwise readable. Expected
 * texts are exact, so headings, tabs and blank lines are part of what callers get.
 */
#include "extract/office.hpp"

#include <gtest/gtest.h>

#include "extract/fixtures.hpp"
#include "extract/markup.hpp"
#include "extract/zip_archive.hpp"
#include "media/tool.hpp"

namespace lumova::extract {
namespace {

using testing::TempDir;
using testing::write_zip;

// The rows go in as markup without escaping, so the caller writes entities such as &lt; itself.
std::string sheet_xml(const std::string& rows) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet><sheetData>)" + rows +
           "</sheetData></worksheet>";
}

// An item's position in the vector is the number a cell of type "s" refers to, counted from 0.
// Items are raw markup, so a caller can split one string over several runs.
std::string shared_strings_xml(const std::vector<std::string>& items) {
    std::string xml = "<sst>";
    for (const auto& item : items) xml += "<si>" + item + "</si>";
    return xml + "</sst>";
}

std::string slide_xml(const std::string& paragraphs) {
    return R"(<p:sld xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree><p:sp><p:txBody>)" + paragraphs +
           "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

TEST(OfficeReaders, WordDocument) {
    TempDir dir;
    std::string path = dir.file("lettre.docx");
    write_zip(
        path,
        {{"[Content_Types].xml", "<Types/>"},
         {"word/document.xml",
          testing::docx_document_xml(
              "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
              "<w:r><w:t>Objet :</w:t></w:r><w:r><w:tab/><w:t>devis n° 12 &amp; "
              "suite</w:t></w:r></w:p>"
              "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE "
              "</w:instrText></w:r><w:r><w:t>Ligne</w:t><w:br/><w:t>suivante</w:t></w:r></w:p>")}});
    auto text = read_docx_text(path);
    ASSERT_TRUE(text) << text.error();
    // The leading tab comes from the tab stop in the paragraph properties: a tab tag gives a tab
    // wherever it stands. The PAGE field code leaves nothing, and the break inside the second
    // paragraph gives the line feed before "suivante".
    EXPECT_EQ(*text, "\tObjet :\tdevis n° 12 & suite\nLigne\nsuivante\n");
}

TEST(OfficeReaders, OpenDocumentText) {
    TempDir dir;
    std::string path = dir.file("note.odt");
    write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml",
                      "<office:document-content><office:body><office:text>"
                      "<text:h>Titre</text:h><text:p>a<text:tab/>b<text:line-break/>c</text:p>"
                      "</office:text></office:body></office:document-content>"}});
    auto text = read_odt_text(path);
    ASSERT_TRUE(text) << text.error();
    // The heading and the paragraph end their lines when they close, and the line break inside the
    // paragraph adds the one between b and c.
    EXPECT_EQ(*text, "Titre\na\tb\nc\n");
}

TEST(OfficeReaders, MissingMainPartOrNoArchiveFails) {
    TempDir dir;
    std::string no_body = dir.file("vide.docx");
    // A valid archive, so the failure can only come from the absent word/document.xml.
    write_zip(no_body, {{"[Content_Types].xml", "<Types/>"}});
    EXPECT_FALSE(read_docx_text(no_body));

    std::string not_zip = dir.file("faux.docx");
    testing::write_file(not_zip, "ceci n'est pas une archive");
    EXPECT_FALSE(read_docx_text(not_zip));
    EXPECT_FALSE(read_xlsx_text(not_zip));
    EXPECT_FALSE(read_pptx_text(not_zip));
    EXPECT_FALSE(read_odt_text(dir.file("absent.odt")));

    std::string latin1 = dir.file("latin1.docx");
    // The lone byte E9 is not valid UTF-8. A Word part with such a byte fails the read, whereas
    // the HTML reader below puts a replacement character in its place.
    write_zip(latin1, {{"word/document.xml", testing::docx_document_xml("<w:t>caf\xE9</w:t>")}});
    EXPECT_FALSE(read_docx_text(latin1));
}

TEST(OfficeReaders, PresentationSlidesInNumericOrder) {
    TempDir dir;
    std::string path = dir.file("diapos.pptx");
    // Entries are stored as 10, 2, 1 so that neither archive order nor name order gives the
    // expected result: by name, slide10 would come before slide2. The layout, notes and
    // relationship parts must not be taken for slides.
    write_zip(path,
              {{"ppt/slides/slide10.xml", slide_xml("<a:p><a:r><a:t>Dix</a:t></a:r></a:p>")},
               {"ppt/slides/slide2.xml", slide_xml("<a:p><a:r><a:t>  </a:t></a:r></a:p>")},
               {"ppt/slides/slide1.xml",
                slide_xml("<a:p><a:r><a:t>Un</a:t></a:r><a:br/><a:r><a:t>deux</a:t></a:r></a:p>"
                          "<a:p></a:p><a:p></a:p><a:p><a:r><a:t>trois</a:t></a:r></a:p>")},
               {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
               {"ppt/slideLayouts/slideLayout1.xml", slide_xml("<a:p><a:t>Modèle</a:t></a:p>")},
               {"ppt/notesSlides/notesSlide1.xml", slide_xml("<a:p><a:t>Notes</a:t></a:p>")}});
    auto text = read_pptx_text(path);
    ASSERT_TRUE(text) << text.error();
    // Slide 2 holds only spaces and gets no heading, but slide 10 keeps its own number. The two
    // empty paragraphs after "deux" leave three line feeds in a row, which are reduced to one
    // blank line.
    EXPECT_EQ(*text, "Diapositive 1\nUn\ndeux\n\ntrois\n\nDiapositive 10\nDix\n\n");
}

TEST(OfficeReaders, PresentationWithoutSlidesIsEmptyAndUnreadableSlideFails) {
    TempDir dir;
    std::string empty = dir.file("vide.pptx");
    write_zip(empty, {{"ppt/presentation.xml", "<p:presentation/>"}});
    // No slides is a success with empty text, not an error, so a caller has to check for emptiness
    // separately.
    auto text = read_pptx_text(empty);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");

    std::string broken = dir.file("abime.pptx");
    // The first slide is readable, yet the whole read fails: a partial presentation is never
    // returned as if it were complete.
    write_zip(broken, {{"ppt/slides/slide1.xml", slide_xml("<a:t>ok</a:t>")},
                       {"ppt/slides/slide2.xml", "\xFF\xFE not text"}});
    EXPECT_FALSE(read_pptx_text(broken));
}

// Every name that parses to the same number stands for the one slide named from it.
TEST(OfficeReaders, EachSlideNumberIsReadOnce) {
    TempDir dir;
    std::string path = dir.file("doublons.pptx");
    testing::ZipEntries entries = {
        {"ppt/slides/slide1.xml", slide_xml("<a:p><a:r><a:t>Un</a:t></a:r></a:p>")},
        {"ppt/slides/slide2.xml", slide_xml("<a:p><a:r><a:t>Deux</a:t></a:r></a:p>")}};
    // Makes 600 more names for slide 1, from slide01.xml and slide+1.xml up to 300 extra
    // characters. Their slides are empty, so reading one in place of slide1.xml would lose "Un",
    // and reading slide1.xml once per name would repeat it.
    for (int zeros = 1; zeros <= 300; ++zeros) {
        entries.push_back({"ppt/slides/slide" + std::string(zeros, '0') + "1.xml", slide_xml("")});
        entries.push_back(
            {"ppt/slides/slide+" + std::string(zeros - 1, '0') + "1.xml", slide_xml("")});
    }
    entries.push_back({"ppt/slides/slide+2.xml", slide_xml("")});
    write_zip(path, entries);
    auto text = read_pptx_text(path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "Diapositive 1\nUn\n\nDiapositive 2\nDeux\n\n");
}

TEST(OfficeReaders, SlideNumbers) {
    // The number must fit 32 bits: 4294967295 is the last one accepted and 4294967296 gives none.
    // One plus sign may come first, but at least one digit has to follow, and nothing else may
    // stand before ".xml".
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"ppt/slides/slide1.xml", 1u},
        {"ppt/slides/slide+7.xml", 7u},
        {"ppt/slides/slide4294967295.xml", 4294967295u},
        {"ppt/slides/slide4294967296.xml", std::nullopt},
        {"ppt/slides/slide.xml", std::nullopt},
        {"ppt/slides/slide+.xml", std::nullopt},
        {"ppt/slides/slide-1.xml", std::nullopt},
        {"ppt/slides/slide1a.xml", std::nullopt},
        {"ppt/slides/_rels/slide1.xml.rels", std::nullopt},
        {"ppt/slideLayouts/slideLayout1.xml", std::nullopt},
    };
    for (const auto& [name, n] : cases) EXPECT_EQ(pptx_slide_number(name), n) << name;
}

TEST(OfficeReaders, WorkbookLayout) {
    TempDir dir;
    std::string path = dir.file("classeur.xlsx");
    // Row 2 points at string 7 of a table of five, which counts as an empty cell, so neither it
    // nor row 3 gives a line. Sheet 2 is absent on purpose: reading ends at the first gap, and
    // sheet 3 does not show up.
    write_zip(
        path,
        {{"xl/sharedStrings.xml",
          shared_strings_xml({"<t>Nom</t>", "<r><t>Ri</t></r><r><t>che</t></r>", "<t> espaces </t>",
                              "<t>x</t>", "<t>y</t>"})},
         {"xl/worksheets/sheet1.xml",
          sheet_xml(
              R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>)"
              R"(<row r="2"><c r="A2"/><c r="B2" t="s"><v>7</v></c></row>)"
              R"(<row r="3"/>)"
              R"(<row r="4"><c r="A4"><v>42</v></c><c><v>1.5</v></c><c r="B4"><v>&lt;3</v></c></row>)"
              R"(<row r="5"><c r="B5" t="inlineStr"><is><t>deux
lignes	tab</t></is></c><c r="D5" t="s"><v>2</v></c></row>)")},
         {"xl/worksheets/sheet3.xml", sheet_xml(R"(<row><c r="A1"><v>3</v></c></row>)")}});
    auto text = read_xlsx_text(path);
    ASSERT_TRUE(text) << text.error();
    // C1 follows A1, so one skipped column makes two tabs. In row 4 the cell without a reference
    // takes column 2; B4 then names a column already used and is appended after it. In row 5 the
    // line feed and tab inside the cell become spaces, since they would otherwise look like row
    // and column separators, and the shared string loses its outer spaces.
    EXPECT_EQ(*text,
              "Feuille 1\n"
              "Nom\t\tRiche\n"
              "42\t1.5\t<3\n"
              "\tdeux lignes tab\t\tespaces\n\n");
}

TEST(OfficeReaders, WorkbookSheetLoop) {
    TempDir dir;
    // Sheets are read by part number up to 30; an empty sheet adds nothing.
    testing::ZipEntries entries;
    // One sheet more than the limit of 30, with sheet 2 present but blank. Unlike a missing sheet,
    // a blank one does not end the loop: it only loses its heading, and sheet 3 follows.
    for (int n = 1; n <= 31; ++n)
        entries.push_back({"xl/worksheets/sheet" + std::to_string(n) + ".xml",
                           n == 2
                               ? sheet_xml("<row><c><v></v></c></row>")
                               : sheet_xml("<row><c><v>s" + std::to_string(n) + "</v></c></row>")});
    std::string path = dir.file("trente.xlsx");
    write_zip(path, entries);
    auto text = read_xlsx_text(path);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("Feuille 1\ns1\n\nFeuille 3\ns3\n\n"), std::string::npos);
    EXPECT_NE(text->find("Feuille 30\ns30\n\n"), std::string::npos);
    EXPECT_EQ(text->find("Feuille 2\n"), std::string::npos);
    EXPECT_EQ(text->find("s31"), std::string::npos);

    std::string no_sheet = dir.file("sans.xlsx");
    // The shared strings are not valid UTF-8, but that alone does not fail a workbook; with no
    // sheet to read, the result is an empty text.
    write_zip(no_sheet, {{"xl/workbook.xml", "<workbook/>"}, {"xl/sharedStrings.xml", "\xFF"}});
    auto empty = read_xlsx_text(no_sheet);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(OfficeReaders, ColumnReferences) {
    // Letters are digits in base 26 with A as 1, in either case: AA is 26 + 1 = 27, and XFD is 24
    // * 676 + 6 * 26 + 4 = 16384, the last column. Anything beyond it, or without letters, gives
    // 0, which means no usable column. The long run of Z must not wrap round to a valid number.
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"A1", 1},   {"z9", 26},
        {"AA7", 27}, {"XFD1048576", 16384},
        {"XFE1", 0}, {"ZZZZZZZZZZZZZZZZ1", 0},
        {"12", 0},   {"", 0},
        {"B$2", 2},
    };
    for (const auto& [ref, column] : cases) EXPECT_EQ(xlsx_column_number(ref), column) << ref;
}

TEST(OfficeReaders, AbsurdReferencesAreAppendedNotPadded) {
    TempDir dir;
    std::string path = dir.file("loin.xlsx");
    write_zip(path,
              {{"xl/worksheets/sheet1.xml",
                sheet_xml(R"(<row><c r="A1"><v>a</v></c><c r="ZZZZZZZZZZZZ1"><v>b</v></c></row>)"
                          R"(<row><c r="XFD2"><v>fin</v></c></row>)")}});
    auto text = read_xlsx_text(path);
    ASSERT_TRUE(text) << text.error();
    // The reference of b is out of range, so b simply takes the column after a. XFD is in range
    // and is padded in full: 16,384 columns need 16,383 tabs before the last one.
    EXPECT_EQ(*text, "Feuille 1\na\tb\n" + std::string(16383, '\t') + "fin\n\n");
}

TEST(OfficeReaders, TextOverTheLimitFails) {
    TempDir dir;
    ReadLimits small{.text_bytes = 64 * 1024};
    // Padding: a few bytes per cell, sixteen thousand tabs each.
    std::string padded_rows;
    // Each row writes 16,383 tabs, one digit and a line feed, so eight rows make 131,080 bytes,
    // twice the small limit of 65,536.
    for (int r = 1; r <= 8; ++r) padded_rows += "<row><c r=\"XFD1\"><v>1</v></c></row>";
    std::string padded = dir.file("tabs.xlsx");
    write_zip(padded, {{"xl/worksheets/sheet1.xml", sheet_xml(padded_rows)}});
    EXPECT_TRUE(read_xlsx_text(padded));
    EXPECT_FALSE(read_xlsx_text(padded, small));

    // Rows of empty cells padded to the last column write nothing, so they cost nothing.
    std::string empty_rows;
    // Were the padding written before the reader knew that a row was blank, 20,000 rows would cost
    // over 300 million tabs and fail the small limit.
    for (int r = 1; r <= 20000; ++r) empty_rows += "<row><c r=\"XFD1\"/><c/></row>";
    std::string blank = dir.file("blanc.xlsx");
    write_zip(blank, {{"xl/worksheets/sheet1.xml", sheet_xml(empty_rows)}});
    auto nothing = read_xlsx_text(blank, small);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(*nothing, "");

    // One long shared string repeated in every cell.
    std::string cells;
    // 200 cells of 1,000 letters make 200,000 bytes of text from a single stored string, so the
    // limit has to apply to what is written and not only to what is stored.
    for (int c = 0; c < 200; ++c) cells += "<c t=\"s\"><v>0</v></c>";
    std::string repeated = dir.file("repete.xlsx");
    write_zip(repeated, {{"xl/sharedStrings.xml",
                          shared_strings_xml({"<t>" + std::string(1000, 'x') + "</t>"})},
                         {"xl/worksheets/sheet1.xml", sheet_xml("<row>" + cells + "</row>")}});
    EXPECT_TRUE(read_xlsx_text(repeated));
    EXPECT_FALSE(read_xlsx_text(repeated, small));

    std::string long_doc = dir.file("long.docx");
    // 70,000 letters against a limit of 65,536 bytes: the same budget holds for Word text.
    write_zip(long_doc, {{"word/document.xml", testing::docx_document_xml(
                                                   "<w:t>" + std::string(70000, 'a') + "</w:t>")}});
    EXPECT_TRUE(read_docx_text(long_doc));
    EXPECT_FALSE(read_docx_text(long_doc, small));
}

// Shared strings are counted, in number and bytes, while they are collected: millions of empty
// items fail the workbook instead of taking gigabytes for an empty text.
TEST(OfficeReaders, SharedStringsCountAgainstTheTextBudget) {
    TempDir dir;
    // Shows only strings 0 and 1, so what the other items cost cannot come from the cells.
    const std::string sheet = sheet_xml(R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)");
    auto items = [](std::size_t count, std::string_view item) {
        std::string xml = "<sst>";
        // An empty item takes 9 characters and the outer tags 11. Reserving up front matters for
        // the last call, which builds about 199 MiB and would otherwise be copied again at each
        // growth.
        xml.reserve(count * (item.size() + 9) + 12);
        for (std::size_t i = 0; i < count; ++i) {
            xml += "<si>";
            xml += item;
            xml += "</si>";
        }
        return xml + "</sst>";
    };
    ReadLimits small{.text_bytes = 64 * 1024};
    struct Case {
        std::string name;
        std::string strings;
        bool read;
    };
    // The 10,000 empty items add no text at all, so they fail only because their number counts
    // too. In the last row the third item has 71,680 bytes, over the 65,536 allowed.
    const std::vector<Case> cases = {
        {"peu.xlsx", items(100, "<t>mot</t>"), true},
        {"vides.xlsx", items(10000, ""), false},  // 10,000 empty items
        // A long item that no cell shows still counts.
        {"long.xlsx",
         "<sst><si>mot</si><si>mot</si><si>" + std::string(70 * 1024, 'x') + "</si></sst>", false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        write_zip(path, {{"xl/sharedStrings.xml", c.strings}, {"xl/worksheets/sheet1.xml", sheet}});
        EXPECT_EQ(read_xlsx_text(path, small).has_value(), c.read) << c.name;
    }
    // Reads again the file that the loop left in the directory.
    auto few = read_xlsx_text(dir.file("peu.xlsx"), small);
    ASSERT_TRUE(few);
    EXPECT_EQ(*few, "Feuille 1\nmot\tmot\n\n");

    // A 1 MB workbook whose shared strings are 199 MiB of empty items, read with the program's
    // limits in a child whose address space is bounded.
    const std::string bomb = dir.file("bombe.xlsx");
    // About 23 million items. At even 32 bytes each they would need some 700 MiB, on top of the
    // 199 MiB of markup.
    write_zip(bomb, {{"xl/sharedStrings.xml", items((199u << 20) / 9, "")},
                     {"xl/worksheets/sheet1.xml", sheet}});
    // The child may map 1 GiB at most, so running out of memory ends the child and not the test
    // program. Its answer comes back as text, which tells an orderly refusal from a crash.
    const auto run = lumova::testing::run_limited(
        [&] { return read_xlsx_text(bomb) ? std::string("lu") : std::string("refusé"); },
        lumova::testing::sanitized_build ? 600 : 60, rlim_t(1) << 30);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "refusé");
    // Sanitizers add a lot of memory of their own, so the peak is compared only in plain builds.
    if (!lumova::testing::sanitized_build) EXPECT_LT(run.max_rss_kib, 700 * 1024);
}

TEST(OfficeReaders, HtmlPage) {
    auto text = read_html_text(
        "<html><head><title>Titre</title><style>p{}</style></head>"
        "<body><h1>Un</h1><ul><li>a</li><li>b&#233;</li></ul>\xE9</body></html>");
    ASSERT_TRUE(text);
    // The title, heading and list items each end a line, while closing the list adds no further
    // one. The style content is gone, and the stray byte E9 becomes U+FFFD instead of failing the
    // page.
    EXPECT_EQ(*text, "Titre\nUn\na\nbé\n\xEF\xBF\xBD");
}

TEST(ZipLimits, AHugeEntryIsRefused) {
    TempDir dir;
    std::string path = dir.file("bombe.docx");
    // 300 MiB of zeros in about 300 KiB, headers telling the truth.
    testing::write_zero_bomb_zip(path, "word/document.xml", 300, 300ull << 20);
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    auto entry = archive->read_text("word/document.xml");
    ASSERT_FALSE(entry);
    // The kind matters, not just the failure: a damaged entry would fail as well, and only
    // OverLimit shows that the size was the cause.
    EXPECT_EQ(entry.error().kind, ZipReadError::Kind::OverLimit);
    EXPECT_FALSE(read_docx_text(path));
}

TEST(ZipLimits, AnUnderstatedSizeDoesNotFoolTheCount) {
    TempDir dir;
    std::string path = dir.file("menteur.docx");
    // 64 MiB of data behind a header that states 100 bytes, read with a limit of 4 MiB per entry.
    // A check of the header alone would let it pass.
    testing::write_zero_bomb_zip(path, "word/document.xml", 64, 100);
    ReadLimits limits{.zip_entry_bytes = 4 << 20, .zip_total_bytes = 8 << 20};
    auto archive = ZipArchive::open(path, limits);
    ASSERT_TRUE(archive);
    auto entry = archive->read_text("word/document.xml");
    ASSERT_FALSE(entry);
    // Stopped at the limit, not at the stated size and not at the end of the data.
    EXPECT_EQ(entry.error().kind, ZipReadError::Kind::OverLimit);
    EXPECT_GT(archive->inflated_bytes(), limits.zip_entry_bytes);
    // The count may overshoot by the piece that crosses the limit, but by no more than 1 MiB: it
    // has to end above 4 MiB and at 5 MiB at most.
    EXPECT_LE(archive->inflated_bytes(), limits.zip_entry_bytes + (1u << 20));
    EXPECT_FALSE(read_docx_text(path, limits));
}

TEST(ZipLimits, TheTotalCountsEveryEntryRead) {
    TempDir dir;
    std::string path = dir.file("plusieurs.xlsx");
    // Each sheet is a little over 400 KiB, below the 1 MiB entry limit, but three come to about
    // 1.2 MiB. That passes a total of 2 MiB and fails one of 1 MiB, so only the total can be the
    // cause.
    std::string sheet = sheet_xml("<row><c><v>" + std::string(400 * 1024, '1') + "</v></c></row>");
    write_zip(path, {{"xl/worksheets/sheet1.xml", sheet},
                     {"xl/worksheets/sheet2.xml", sheet},
                     {"xl/worksheets/sheet3.xml", sheet}});
    ReadLimits limits{.zip_entry_bytes = 1 << 20, .zip_total_bytes = 1 << 20};
    EXPECT_TRUE(read_xlsx_text(path, {.zip_entry_bytes = 1 << 20, .zip_total_bytes = 1 << 21}));
    EXPECT_FALSE(read_xlsx_text(path, limits));
    // A workbook whose shared strings are over the limit fails too, although an unreadable
    // shared-strings part alone would only empty them.
    std::string shared = dir.file("partage.xlsx");
    // 2 MiB of data stated as 10 bytes, with an entry limit of 1 MiB. The archive has no sheet,
    // which on its own would read as an empty text, so the failure must come from the limit.
    testing::write_zero_bomb_zip(shared, "xl/sharedStrings.xml", 2, 10);
    EXPECT_FALSE(read_xlsx_text(shared, limits));
}

}  // namespace
}  // namespace lumova::extract
