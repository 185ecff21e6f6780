// Names, formats and the document part of results saved beside their sources.
#include "docx/docx.hpp"

#include <expat.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "extract/office.hpp"
#include "i18n/language.hpp"
#include "util/text.hpp"

namespace lumova::docx {
namespace {

namespace fs = std::filesystem;

// A private directory for one test. The destructor removes it with all it holds, also when a
// failed ASSERT returns early from the test.
struct Folder {
    Folder() {
        // mkdtemp rewrites the six X in place, so the template has to be a writable string.
        std::string t = (fs::temp_directory_path() / "lumova-docx-XXXXXX").string();
        root = ::mkdtemp(t.data());
    }
    ~Folder() { fs::remove_all(root); }
    fs::path root;
};

// Returns the uncompressed bytes of one entry. An archive that can't be opened gives the marker
// text and an absent entry gives an empty string, so either shows up as a mismatch in the caller's
// comparison. With `names`, it also collects the entry names in archive order.
std::string zip_entry(const fs::path& path, const char* name,
                      std::vector<std::string>* names = nullptr) {
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!za) return "<pas de zip>";
    if (names)
        for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
            names->push_back(zip_get_name(za, i, 0));
            zip_stat_t st;
            zip_stat_index(za, i, 0, &st);
            // The compression check runs only when `names` is given, so one such call covers the
            // whole package.
            EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << names->back();
        }
    zip_stat_t st;
    std::string out;
    if (zip_stat(za, name, 0, &st) == 0) {
        zip_file_t* f = zip_fopen(za, name, 0);
        // The size reported by zip_stat is the uncompressed one, so a single read fills the
        // buffer.
        out.resize(st.size);
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_close(za);
    return out;
}

// The parser is namespace-aware, so a prefix with no xmlns declaration is an error too. The final
// 1 marks the input as complete, which makes an element left open fail.
bool well_formed(const std::string& xml) {
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    const bool ok = XML_Parse(p, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

TEST(DocxNames, StemsExtensionsAndSafeNames) {
    struct Ext {
        std::string_view path, ext;
    };
    // The extension is matched without regard to case, and "markdown" is shortened to "md".
    // Anything else gives "docx": an unknown extension, none at all, a byte that is not UTF-8, or
    // a name such as ".md", whose leading dot starts the name and not an extension.
    for (const Ext c : {Ext{"/a/notes.MD", "md"}, Ext{"rapport.markdown", "md"},
                        Ext{"journal.log", "log"}, Ext{"t.TXT", "txt"}, Ext{"devis.pdf", "docx"},
                        Ext{"/a/sans", "docx"}, Ext{"x.\xff", "docx"}, Ext{"/a/.md", "docx"}})
        EXPECT_EQ(output_extension(c.path), c.ext) << c.path;
    documents::CapturedFile f;
    f.name = "Image copiée";
    struct Stem {
        std::string path, stem;
    };
    // Only the last extension is cut, and a leading dot belongs to the stem. A path that is empty
    // or ends in a slash has no file name, so the captured file's own name is used.
    for (const Stem& c : {Stem{"/d/archive.tar.gz", "archive.tar"}, Stem{"/d/.profile", ".profile"},
                          Stem{"/d/Devis 2024.pdf", "Devis 2024"}, Stem{"", "Image copiée"},
                          Stem{"/d/", "Image copiée"}}) {
        f.path = c.path;
        EXPECT_EQ(source_stem(f), c.stem) << c.path;
    }
    EXPECT_EQ(safe_file_name("Devis: client/2024?"), "Devis- client-2024-");
    // The explicit length of 10 keeps the NUL byte in the string. Each forbidden character becomes
    // one dash, so the result is 10 characters long as well.
    EXPECT_EQ(safe_file_name(std::string("a\0b\x01|\"*<>\\", 10)), "a-b-------");
}

TEST(DocxNames, UniquePathsNumberTakenNamesAndDanglingLinks) {
    Folder dir;
    const auto first = unique_output_path(dir.root, "Devis: client/2024?", "docx");
    EXPECT_EQ(first, dir.root / "Devis- client-2024-.docx");
    // Creating the file takes the plain name, so the next call has to move on to (2).
    std::ofstream(first).put('x');
    EXPECT_EQ(unique_output_path(dir.root, "Devis: client/2024?", "docx"),
              dir.root / "Devis- client-2024- (2).docx");
    // The link's target doesn't exist, so a check that follows links would find the name free.
    // Moving on to (3) shows that the link itself counts as taken.
    fs::create_symlink(dir.root / "nulle-part", dir.root / "Devis- client-2024- (2).docx");
    EXPECT_EQ(unique_output_path(dir.root, "Devis: client/2024?", "docx"),
              dir.root / "Devis- client-2024- (3).docx");
    unsigned n = 0;
    // Numbering starts at the given 7 although (3) is still free, and the number used comes back
    // through `n`.
    EXPECT_EQ(unique_output_path(dir.root, "Devis: client/2024?", "docx", 7, &n),
              dir.root / "Devis- client-2024- (7).docx");
    EXPECT_EQ(n, 7u);
}

// A source name near the longest file name: the stem is shortened at a character boundary so the
// suffix, the number and the extension still fit in 255 bytes.
TEST(DocxNames, LongNamesAreShortenedWithinTheLongestFileName) {
    Folder dir;
    const std::string suffix = " — résumé";
    struct Case {
        std::string stem;
        std::string suffix;
        std::string starts;  // what the shortened name begins with
    };
    // The suffix takes 13 bytes, because the dash needs 3 and each é needs 2. The first case
    // therefore asks for 245 + 13 + 5 = 263 bytes with ".docx", which is 8 too many.
    const std::vector<Case> cases = {
        {std::string(245, 'a'), suffix, std::string(30, 'a')},
        {std::string(300, 'b'), suffix, std::string(30, 'b')},
        {"x" +
             [] {  // 2-byte characters cut on an odd length
                 std::string e;
                 for (int i = 0; i < 140; ++i) e += "é";
                 return e;
             }(),
         suffix, "xéé"},
        {"€" + std::string(250, 'c'), "", "€ccc"},     // a several-files name: no suffix to keep
        {"court", std::string(300, 's'), "courtsss"},  // a suffix too long alone: the whole cut
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem.substr(0, 8) + "… " + std::to_string(c.stem.size()));
        const std::string name = c.stem + c.suffix;
        // Stem and suffix are passed as one string, so the last argument gives the number of bytes
        // at the end that must survive the shortening.
        const auto first = unique_output_path(dir.root, name, "docx", 0, nullptr, c.suffix.size());
        const std::string file = first.filename().string();
        EXPECT_LE(file.size(), 255u);
        EXPECT_TRUE(util::is_valid_utf8(file));
        EXPECT_TRUE(file.starts_with(c.starts));
        EXPECT_TRUE(file.ends_with(".docx"));
        // A suffix of 300 bytes can't fit whole in 255, so its ending is not checked. With an
        // empty suffix this only checks the extension.
        if (c.suffix.size() < 200) EXPECT_TRUE(file.ends_with(c.suffix + ".docx"));
        // Creating the file shows that the file system accepts the name, and takes it so that the
        // second call must find room for " (2)" too.
        ASSERT_TRUE(std::ofstream(first).put('x')) << "the name could not be created";
        unsigned n = 0;
        const auto second = unique_output_path(dir.root, name, "docx", 0, &n, c.suffix.size());
        EXPECT_EQ(n, 2u);
        EXPECT_LE(second.filename().string().size(), 255u);
        EXPECT_TRUE(second.filename().string().ends_with(" (2).docx"));
        EXPECT_TRUE(std::ofstream(second).put('x'));
    }
    // A name that fits is kept as it is.
    EXPECT_EQ(unique_output_path(dir.root, "Devis — résumé", "md", 0, nullptr, suffix.size()),
              dir.root / "Devis — résumé.md");
}

// The two constants are pinned by byte count and the wrapper by its full text, so an intended
// change to them has to update these values. An empty text leaves only the section properties in
// the body.
TEST(DocxBody, FixedPartsAreExact) {
    EXPECT_EQ(content_types_xml.size(), 430u);
    EXPECT_EQ(package_rels_xml.size(), 298u);
    EXPECT_EQ(document_xml(""),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document "
              "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
              "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1417\" "
              "w:right=\"1417\" w:bottom=\"1417\" w:left=\"1417\" w:header=\"708\" "
              "w:footer=\"708\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");
}

// The start of an ordinary paragraph, left open: each case adds its runs and the closing tag.
const std::string P = "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>";
// Builds one expected run. The text goes in unescaped, so callers write entities themselves, and
// the bullet case can splice a tab into the middle of the run.
std::string run(const std::string& t, const std::string& props = "") {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") +
           "<w:t xml:space=\"preserve\">" + t + "</w:t></w:r>";
}

TEST(DocxBody, LinesBecomeParagraphsHeadingsBulletsAndTables) {
    // Every expected table opens with this same text. Its rows follow directly, and an empty
    // paragraph comes after the closing tag.
    const std::string border = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"C9CED8\"";
    std::string table = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>";
    for (const char* s : {"top", "left", "bottom", "right", "insideH", "insideV"})
        table += std::string("<w:") + s + " " + border + "/>";
    table += "</w:tblBorders></w:tblPr>";
    struct Case {
        std::string text, body;
    };
    // Blank lines separate paragraphs but make none. A heading needs a space and some text after
    // its marks, so "#mot" and "#   " stay plain. An unclosed ** is bold to the end of the line.
    // U+0001 and U+FFFE are dropped because XML 1.0 forbids them, while 0x7F is allowed and stays.
    // In a table the dashed row is left out and the row above it turns bold; a dashed row alone
    // gives a table with no rows.
    const Case cases[] = {
        {"Total : **42 €** & plus",
         P + run("Total : ") + run("42 €", "<w:b/>") + run(" &amp; plus") + "</w:p>"},
        {"Un\n\n\n\nDeux", P + run("Un") + "</w:p>" + P + run("Deux") + "</w:p>"},
        {"## Titre **gras**", P + run("Titre ", "<w:b/><w:sz w:val=\"28\"/>") +
                                  run("gras", "<w:b/><w:sz w:val=\"28\"/>") + "</w:p>"},
        {"   - point\r\n#mot", P + run("•</w:t><w:tab/><w:t xml:space=\"preserve\">") +
                                   run("point") + "</w:p>" + P + run("#mot") + "</w:p>"},
        {"#   ", P + run("#") + "</w:p>"},
        {"a **b", P + run("a ") + run("b", "<w:b/>") + "</w:p>"},
        {"<\"x'>\x01\x7f\xef\xbf\xbe", P + run("&lt;&quot;x'&gt;\x7f") + "</w:p>"},
        {"| A | B |\n|---|:--:|\n| 1 | 2 |\n\nfin",
         table + "<w:tr><w:tc><w:p>" + run("A", "<w:b/>") + "</w:p></w:tc><w:tc><w:p>" +
             run("B", "<w:b/>") + "</w:p></w:tc></w:tr><w:tr><w:tc><w:p>" + run("1") +
             "</w:p></w:tc><w:tc><w:p>" + run("2") + "</w:p></w:tc></w:tr></w:tbl><w:p/>" + P +
             run("fin") + "</w:p>"},
        {"|---|", table + "</w:tbl><w:p/>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(docx_body(c.text), c.body) << c.text;
        // An expected string could itself hold broken markup and still match, so the whole
        // document is parsed as well.
        EXPECT_TRUE(well_formed(document_xml(c.text))) << c.text;
    }
    // Rows keep their own cell counts; a short row is not padded.
    EXPECT_EQ(pipe_table_rows({"| a | b | c |", "|x|"}),
              (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"x"}}));
}

TEST(DocxWrite, PackageHasThreeDeflatedPartsAndReadsBack) {
    // The error text checked at the end of this test is in French.
    i18n::set_ui_language("fr");
    Folder dir;
    const auto path = dir.root / "r.docx";
    ::umask(022);
    ASSERT_TRUE(write_docx(path, "# Résumé\n\nTotal : **42 €** & plus\n| a | b |\n| 1 | 2 |"));
    std::vector<std::string> names;
    EXPECT_EQ(zip_entry(path, "[Content_Types].xml", &names), content_types_xml);
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                               "word/document.xml"}));
    EXPECT_EQ(zip_entry(path, "_rels/.rels"), package_rels_xml);
    const auto xml = zip_entry(path, "word/document.xml");
    EXPECT_TRUE(well_formed(xml));
    auto text = extract::read_docx_text(path.string());
    ASSERT_TRUE(text);
    // This phrase spans three runs in the XML, with the & escaped, so finding it whole shows that
    // the reader joins runs and restores entities.
    EXPECT_NE(text->find("Total : 42 € & plus"), std::string::npos) << *text;
    EXPECT_NE(text->find("Résumé"), std::string::npos);
    struct stat st {};
    ::stat(path.c_str(), &st);
    // 0644 is 0666 without the bits of the 022 umask set above. A file left with a temporary
    // file's usual 0600 would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // With a .txt path the text is written as it is, double space included, and no package is
    // built.
    const auto plain = dir.root / "n.txt";
    ASSERT_TRUE(write_docx(plain, "texte  brut"));
    std::ifstream in(plain);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "texte  brut");
    // A taken name sets `exists`, while a parent folder that is absent fails without it. Callers
    // can thus tell a name to renumber from an error that another number won't cure.
    auto again = write_docx(plain, "autre");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().exists);
    EXPECT_TRUE(again.error().text.starts_with("Impossible d'écrire le fichier : "));
    auto missing = write_docx(dir.root / "absent" / "x.docx", "t");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().exists);
}

}  // namespace
}  // namespace lumova::docx
