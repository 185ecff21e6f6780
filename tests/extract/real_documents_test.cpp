// The readers on documents made by the common tools. Each fixture under fixtures/ was made by
// the tool named beside it (fixtures/source/make-fixtures.sh remakes them):
//   LibreOffice 7.4.7.2 (soffice --headless --convert-to docx|odt, from the .fodt sources),
//   pandoc 2.17.1.1, iconv (glibc 2.36), ImageMagick 6.9.11-60 and img2pdf 0.4.4.
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <span>

#include "extract/fixtures.hpp"
#include "extract/markup.hpp"
#include "extract/office.hpp"
#include "extract/pdf.hpp"
#include "media/picture.hpp"
#include "util/encoding.hpp"
#include "util/process.hpp"

namespace lumova::extract {
namespace {

std::string fixture(const std::string& name) {
    return std::string(LUMOVA_SOURCE_DIR) + "/tests/extract/fixtures/" + name;
}

struct DocumentCase {
    std::string file;  // made by
    std::string want;  // the normalised text
};

TEST(RealDocuments, WordAndOpenDocumentTexts) {
    const DocumentCase cases[] = {
        // LibreOffice: a floating picture (wp:align, wp:posOffset) and a text box, written both
        // as DrawingML and as its VML fallback.
        {"floating-frames.docx",
         "Rapport annuel\nLe logo flotte au centre, au-dessus du texte.\n"
         "Chiffre d’affaires : 12 500 €\nLe résultat est encadré.\nFin du rapport."},
        // LibreOffice: a tracked deletion (w:delText) and insertion.
        {"tracked-changes.docx",
         "Contrat de location\nLe nouveau loyer est payé le premier du mois.\nSigné à Lyon."},
        // LibreOffice: the change log with reviewers and dates, and the deleted text in it.
        {"tracked-changes.odt",
         "Contrat de location\nLe nouveau loyer est payé le premier du mois.\nSigné à Lyon."},
        // LibreOffice: a footnote, its citation and body inside the paragraph.
        {"footnote.odt",
         "Étude de marché\nLa demande a doublé en 2025 selon nos chiffres.\n"
         "Les prix restent stables."},
        {"footnote.docx",
         "Étude de marché\nLa demande a doublé en 2025 selon nos chiffres.\n"
         "Les prix restent stables."},
        // LibreOffice: two comments with their authors and dates, one over a range of the text.
        {"comments.odt",
         "Devis de rénovation\nLe montant total est de 8 400 € hors taxes.\n"
         "Travaux prévus en mai."},
        {"floating-frames.odt",
         "Rapport annuel\n\nLe logo flotte au centre, au-dessus du texte.\n"
         "Chiffre d’affaires : 12 500 €\nLe résultat est encadré.\nFin du rapport."},
    };
    for (const DocumentCase& c : cases) {
        const bool word = c.file.ends_with(".docx");
        auto text = word ? read_docx_text(fixture(c.file)) : read_odt_text(fixture(c.file));
        ASSERT_TRUE(text) << c.file;
        EXPECT_EQ(normalise_text(*text), c.want) << c.file;
    }
}

// A plain document (pandoc) reads exactly as the element-by-element scan always read it.
TEST(RealDocuments, PlainDocumentsReadAsBefore) {
    const std::string want =
        "Menu du jour\nEntrée : velouté de potiron.\nPlat : bœuf bourguignon, 14,50 €.";
    constexpr std::string_view paragraph_tags[] = {"w:p", "w:br"};
    auto docx = read_docx_text(fixture("plain-pandoc.docx"));
    auto xml = read_zip_entry_text(fixture("plain-pandoc.docx"), "word/document.xml");
    ASSERT_TRUE(docx && xml);
    EXPECT_EQ(*docx, markup_to_text(*xml, paragraph_tags));
    EXPECT_EQ(normalise_text(*docx), want);

    auto odt = read_odt_text(fixture("plain-pandoc.odt"));
    auto content = read_zip_entry_text(fixture("plain-pandoc.odt"), "content.xml");
    ASSERT_TRUE(odt && content);
    EXPECT_EQ(*odt, markup_to_text(*content, odt_block_tags));
    EXPECT_EQ(normalise_text(*odt),
              "Menu du jour\n\nEntrée : velouté de potiron.\n\nPlat : bœuf bourguignon, 14,50 €.");
}

TEST(RealDocuments, WebPagesInTheirCharset) {
    const DocumentCase cases[] = {
        // iconv -t windows-1252, declared with http-equiv Content-Type.
        {"page-windows-1252.html", "Tarifs\n\nCafé crème : 2,80 €\nThé à la menthe : 3,10 €"},
        // iconv -t iso-8859-15, declared with <meta charset>.
        {"page-iso-8859-15.html", "Tarifs\n\nCafé crème : 2,80 €\nThé à la menthe : 3,10 €"},
        // A label no table knows: each invalid byte stays U+FFFD.
        {"page-unknown-charset.html",
         "Tarifs\n\nCaf\uFFFD cr\uFFFDme : 2,80 \uFFFD\nTh\uFFFD \uFFFD la menthe : 3,10 \uFFFD"},
    };
    for (const DocumentCase& c : cases) {
        auto text = read_html_text(testing::read_file(fixture(c.file)));
        ASSERT_TRUE(text) << c.file;
        EXPECT_EQ(normalise_text(*text), c.want) << c.file;
    }
    // pandoc's UTF-8 page (it declares utf-8): the bytes as they are.
    const std::string page = testing::read_file(fixture("page-utf8-pandoc.html"));
    auto text = read_html_text(page);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, markup_to_text(page, html_block_tags));
    EXPECT_NE(normalise_text(*text).find("Plat : bœuf bourguignon, 14,50 €."), std::string::npos);
}

struct ScanCase {
    std::string file;  // img2pdf of page.png stored as …
    bool colour;       // the red block survives
};

media::Picture decoded(const documents::Bytes& jpeg) {
    auto picture = media::decode_picture(jpeg);
    EXPECT_TRUE(picture);
    return picture ? *picture : media::Picture{};
}

const std::uint8_t* pixel(const media::Picture& p, std::uint32_t x, std::uint32_t y) {
    return &p.pixels[(std::size_t(y) * p.width + x) * 3];
}

TEST(RealDocuments, ScannerPageStorages) {
    const ScanCase cases[] = {
        {"scan-palette.pdf", true},  // Indexed over DeviceRGB, 8 bits, Flate
        {"scan-deep.pdf", true},     // DeviceRGB, 16 bits, Flate with PNG predictors
        {"scan-mono.pdf", false},    // DeviceGray, 1 bit, Flate
        {"scan-ccitt.pdf", false},   // CCITT G4 (ImageMagick's Group4 TIFF through img2pdf)
    };
    for (const ScanCase& c : cases) {
        auto pages = extract_pdf_scanned_images(fixture(c.file));
        ASSERT_TRUE(pages) << c.file << ": " << pages.error().title;
        ASSERT_EQ(pages->size(), 1u) << c.file;
        const media::Picture page = decoded(pages->front());
        ASSERT_EQ(page.width, 400u) << c.file;
        ASSERT_EQ(page.height, 560u) << c.file;
        // The black bar at the top, the white page below it, the red block at the bottom.
        EXPECT_LT(pixel(page, 200, 60)[0], 60) << c.file;
        EXPECT_GT(pixel(page, 200, 300)[0], 200) << c.file;
        EXPECT_GT(pixel(page, 200, 300)[2], 200) << c.file;
        if (c.colour) {
            const std::uint8_t* red = pixel(page, 90, 500);
            EXPECT_GT(red[0], 150) << c.file;
            EXPECT_LT(red[1], 90) << c.file;
        }
    }
}

// An 8-bit PNG carrying a colour profile, as scanners write them; true when written.
bool write_png_with_profile(const std::string& path, std::uint32_t width, std::uint32_t height,
                            bool gray, const std::vector<std::uint8_t>& pixels,
                            const std::string& profile) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(profile.data()),
                     static_cast<png_uint_32>(profile.size()));
        png_write_info(png, info);
        const std::size_t row = std::size_t(width) * (gray ? 1 : 3);
        for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, &pixels[y * row]);
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// The first item of the first page image's colour space, as the PDF stores it.
std::string stored_colour_space(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    for (auto& [name, image] : pages.front().getImages()) {
        QPDFObjectHandle space = image.getDict().getKey("/ColorSpace");
        return space.isArray() ? space.getArrayItem(0).getName() : space.getName();
    }
    return {};
}

// A scan whose page image carries the scanner's colour profile (img2pdf keeps a PNG's profile as
// an ICCBased colour space), in gray and in colour.
TEST(RealDocuments, ScanPagesWithColourProfiles) {
    const std::string profiles = "/usr/share/color/icc/ghostscript/";
    struct Case {
        std::string profile;
        bool gray;
    } cases[] = {{"sgray.icc", true}, {"srgb.icc", false}};
    testing::TempDir dir;
    for (const Case& c : cases) {
        // 64 x 48: a black bar at the top, a red block near the bottom (gray in the gray page).
        const unsigned channels = c.gray ? 1 : 3;
        std::vector<std::uint8_t> pixels(64 * 48 * channels, 255);
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                std::uint8_t* p = &pixels[(y * 64 + x) * channels];
                if (y < 8) std::fill(p, p + channels, 0);
                if (y >= 32 && y < 44 && x < 24) {
                    if (c.gray)
                        p[0] = 80;
                    else
                        p[0] = 220, p[1] = 20, p[2] = 20;
                }
            }
        const std::string png = dir.file("page.png"), pdf = dir.file("scan.pdf");
        ASSERT_TRUE(write_png_with_profile(png, 64, 48, c.gray, pixels,
                                           testing::read_file(profiles + c.profile)))
            << c.profile;
        auto made = util::run_process({.argv = {"img2pdf", png, "-o", pdf}});
        ASSERT_TRUE(made && made->status == 0) << c.profile << ": img2pdf failed";
        ASSERT_EQ(stored_colour_space(pdf), "/ICCBased") << c.profile;

        auto pages = extract_pdf_scanned_images(pdf);
        ASSERT_TRUE(pages) << c.profile << ": " << pages.error().title;
        ASSERT_EQ(pages->size(), 1u);
        const media::Picture page = decoded(pages->front());
        ASSERT_EQ(page.width, 64u) << c.profile;
        ASSERT_EQ(page.height, 48u) << c.profile;
        EXPECT_LT(pixel(page, 32, 3)[0], 60) << c.profile;
        EXPECT_GT(pixel(page, 40, 20)[1], 200) << c.profile;
        const std::uint8_t* block = pixel(page, 10, 38);
        if (c.gray) {
            EXPECT_NEAR(block[0], 80, 30) << c.profile;
        } else {
            EXPECT_GT(block[0], 150) << c.profile;
            EXPECT_LT(block[1], 90) << c.profile;
        }
    }
}

// A profile of two components stands for no device space: the page is refused as before.
TEST(RealDocuments, ScanWithUnknownProfileRefused) {
    testing::TempDir dir;
    const std::string path = dir.file("page.pdf");
    testing::write_pdf(path, {{.images = {{.width = 8,
                                           .height = 8,
                                           .colour_space = "DeviceRGB",
                                           .data = std::string(8 * 8 * 2, '\x80'),
                                           .profile = "<< /N 2 >>"}}}});
    auto pages = extract_pdf_scanned_images(path);
    ASSERT_FALSE(pages);
    EXPECT_EQ(pages.error().title, "pages scannées");
}

// An 8-bit gray page (img2pdf) gives the very JPEG it gave before palettes and fax pages were read.
TEST(RealDocuments, GrayScanPageUnchanged) {
    auto pages = extract_pdf_scanned_images(fixture("scan-gray.pdf"));
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 1u);
    const documents::Bytes& jpeg = pages->front();
    EXPECT_EQ(
        util::sha256_hex(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())),
        "cb20526959982633550084a7002df8627456ab18c5d11d59f24152e25496c60f");
}

}  // namespace
}  // namespace lumova::extract

namespace lumova::extract {
namespace {

// Packs the samples of a 4 x 2 layout, each cell blown up to 8 x 8 pixels (so that JPEG's colour
// subsampling keeps every cell's colour), `bits` per sample, rows on a byte boundary.
std::string packed_samples(const std::vector<std::vector<unsigned>>& cells, int bits) {
    std::string out;
    for (int y = 0; y < 16; ++y) {
        unsigned acc = 0;
        int used = 0;
        for (int x = 0; x < 32; ++x)
            for (unsigned v : cells[std::size_t(y / 8 * 4 + x / 8)]) {
                if (bits == 16) {
                    out += char(v >> 8);
                    out += char(v & 0xFF);
                    continue;
                }
                acc = (acc << bits) | v;
                used += bits;
                if (used == 8) {
                    out += char(acc);
                    acc = 0;
                    used = 0;
                }
            }
        if (used > 0) out += char(acc << (8 - used));
    }
    return out;
}

// Packed samples: rows start on a byte boundary, palettes map indices, 16-bit keeps the high byte.
TEST(ScanSampleLayouts, Table) {
    using Rgb = std::array<int, 3>;
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0},
        blue{0, 0, 255};
    struct Case {
        std::string what;
        std::string colour_space;
        int bits;
        bool flate;
        std::vector<std::vector<unsigned>> cells;  // 4 x 2, each its samples
        std::vector<Rgb> want;
        std::string profile = {};  // an embedded profile standing for the device space
    };
    const std::vector<Case> cases = {
        {"gray, 4 bits",
         "DeviceGray",
         4,
         false,
         {{0}, {15}, {15}, {0}, {15}, {0}, {0}, {15}},
         {black, white, white, black, white, black, black, white}},
        {"gray, 1 bit, rows padded",
         "DeviceGray",
         1,
         true,
         {{1}, {0}, {1}, {0}, {0}, {1}, {0}, {1}},
         {white, black, white, black, black, white, black, white}},
        {"palette over RGB, 2 bits",
         "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>]",
         2,
         false,
         {{0}, {1}, {2}, {3}, {3}, {2}, {1}, {0}},
         {red, green, blue, white, white, blue, green, red}},
        {"palette over gray, an index past the table",
         "[/Indexed /DeviceGray 1 <00FF>]",
         8,
         true,
         {{0}, {1}, {7}, {0}, {1}, {0}, {1}, {0}},
         {black, white, white, black, white, black, white, black}},
        {"RGB, 16 bits",
         "DeviceRGB",
         16,
         true,
         {{0xFF12, 0x34, 0},
          {0, 0xFFFF, 0x80},
          {0, 0, 0xFF00},
          {0, 0, 0},
          {0xFFFF, 0, 0},
          {0x0034, 0xFF00, 0},
          {0, 0, 0xFFFF},
          {0xFFFF, 0xFFFF, 0xFFFF}},
         {red, green, blue, black, red, green, blue, white}},
        {"profile of three components, 8 bits",
         "DeviceRGB",
         8,
         true,
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 255},
          {0, 255, 0}, {255, 0, 0}},
         {red, green, blue, black, white, blue, green, red},
         "<< /N 3 >>"},
        {"profile of one component, 4 bits",
         "DeviceGray",
         4,
         false,
         {{0}, {15}, {15}, {0}, {15}, {0}, {0}, {15}},
         {black, white, white, black, white, black, black, white},
         "<< /N 1 /Alternate /DeviceGray >>"},
        {"profile without a count: its alternate space",
         "DeviceRGB",
         8,
         false,
         {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}, {0, 0, 0}, {0, 0, 255},
          {0, 255, 0}, {255, 0, 0}},
         {red, green, blue, black, black, blue, green, red},
         "<< /Alternate /DeviceRGB >>"},
        {"profile of four components: CMYK inks",
         "DeviceCMYK",
         8,
         true,
         {{0, 255, 255, 0},
          {255, 0, 255, 0},
          {255, 255, 0, 0},
          {0, 0, 0, 255},
          {0, 0, 0, 0},
          {0, 0, 0, 255},
          {255, 0, 255, 0},
          {0, 255, 255, 0}},
         {red, green, blue, black, white, black, green, red},
         "<< /N 4 >>"},
        {"palette over a profile",
         "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFFFF>]",
         2,
         false,
         {{0}, {1}, {2}, {3}, {3}, {2}, {1}, {0}},
         {red, green, blue, white, white, blue, green, red},
         "<< /N 3 >>"},
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        const std::string samples = packed_samples(c.cells, c.bits);
        testing::PdfImage image{.width = 32,
                                .height = 16,
                                .colour_space = c.colour_space,
                                .bits = c.bits,
                                .data = c.flate ? testing::flate(samples) : samples,
                                .profile = c.profile};
        if (c.flate) image.filters = {"FlateDecode"};
        const std::string path = dir.file("page.pdf");
        testing::write_pdf(path, {{.images = {image}}});
        auto pages = extract_pdf_scanned_images(path);
        ASSERT_TRUE(pages) << c.what;
        auto picture = media::decode_picture(pages->front());
        ASSERT_TRUE(picture) << c.what;
        ASSERT_EQ(picture->width, 32u) << c.what;
        ASSERT_EQ(picture->height, 16u) << c.what;
        for (std::size_t cell = 0; cell < 8; ++cell) {
            const std::uint32_t x = std::uint32_t(cell % 4 * 8 + 4),
                                y = std::uint32_t(cell / 4 * 8 + 4);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(pixel(*picture, x, y)[k], c.want[cell][k], 40)
                    << c.what << " cell " << cell << " channel " << k;
        }
    }
}

}  // namespace
}  // namespace lumova::extract
