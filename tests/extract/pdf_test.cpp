/*
 * Checks the two ways of getting something out of a PDF: its text layer, read from bytes in
 * memory, and, for scans, one JPEG per page, read from a path. Each test writes its PDFs with the
 * fixtures, where page lines feed the text and PdfImage entries set the image dictionary and
 * stored bytes independently, so that the two can disagree. Pictures are told apart by their size,
 * which is why the test images have distinct dimensions. Failures are compared whole, title and
 * advice together.
 */
#include "extract/pdf.hpp"

#include <gtest/gtest.h>

#include "extract/fixtures.hpp"

namespace lumova::extract {
namespace {

using testing::PdfImage;
using testing::PdfOptions;
using testing::PdfPage;
using testing::TempDir;

documents::Bytes file_bytes(const std::string& path) {
    std::string s = testing::read_file(path);
    return documents::Bytes(s.begin(), s.end());
}

// Expected when the document opens as far as the reader needs but yields no picture, and also for
// a file that is no PDF. The wording is compared exactly, so a changed message has to be changed
// here too.
documents::ReadFailure scan_failure() {
    return {
        "pages scannées",
        "ce PDF n'a pas de texte, et ses images n'ont pas pu être lues : enregistre-le en .docx "
        "depuis ton lecteur PDF"};
}
documents::ReadFailure protected_failure() {
    return {"protégé", "enlève le mot de passe du PDF, puis réessaie"};
}

// Three channels at the default 8 bits match DeviceRGB, so the sample data has exactly the size
// the dictionary promises.
PdfImage rgb_image(std::uint32_t w, std::uint32_t h) {
    return {.width = w,
            .height = h,
            .colour_space = "DeviceRGB",
            .filters = {"FlateDecode"},
            .data = testing::flate(testing::gradient_samples(w, h, 3))};
}
// The dictionary repeats the size the JPEG itself was made with, so neither contradicts the other.
PdfImage jpeg_image(std::uint32_t w, std::uint32_t h) {
    return {.width = w,
            .height = h,
            .colour_space = "DeviceRGB",
            .filters = {"DCTDecode"},
            .data = testing::jpeg_bytes(w, h)};
}

TEST(PdfText, FiveWordsMakeATextLayer) {
    TempDir dir;
    std::string five = dir.file("cinq.pdf");
    // Three words on one page and two on the next: the count of five runs over the whole document.
    // The brackets also matter, since they delimit strings in PDF syntax and must come back as
    // text.
    testing::write_pdf(five, {{.lines = {"Devis pour la"}}, {.lines = {"cuisine (neuve)"}}});
    auto text = extract_pdf_text(file_bytes(five));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Devis pour la"), std::string::npos);
    EXPECT_NE(text->find("cuisine (neuve)"), std::string::npos);

    std::string four = dir.file("quatre.pdf");
    // Four words, like a page number stamped on a scan, are not enough to count as a text layer.
    testing::write_pdf(four, {{.lines = {"Page 1 sur 3"}}});
    EXPECT_FALSE(extract_pdf_text(file_bytes(four)));

    std::string none = dir.file("rien.pdf");
    testing::write_pdf(none, {{.images = {rgb_image(20, 20)}}});
    EXPECT_FALSE(extract_pdf_text(file_bytes(none)));
}

TEST(PdfText, BrokenOrProtectedDocumentsGiveNothing) {
    const std::string junk = "%PDF-1.7 n'importe quoi";
    EXPECT_FALSE(extract_pdf_text(documents::Bytes(junk.begin(), junk.end())));
    EXPECT_FALSE(extract_pdf_text({}));

    TempDir dir;
    std::string locked = dir.file("verrou.pdf");
    // The user password is needed just to open the file, so no text can be had. With an owner
    // password alone, as below, the file opens with an empty password.
    testing::write_pdf(locked, {{.lines = {"un texte secret de six mots"}}},
                       PdfOptions{.encrypt = true, .user_password = "secret"});
    EXPECT_FALSE(extract_pdf_text(file_bytes(locked)));

    // Only an owner password: the text can be read.
    std::string owner = dir.file("proprietaire.pdf");
    testing::write_pdf(owner, {{.lines = {"un texte lisible de six mots"}}},
                       PdfOptions{.encrypt = true});
    EXPECT_TRUE(extract_pdf_text(file_bytes(owner)));
}

TEST(PdfScan, EachPageGivesItsLargestImage) {
    TempDir dir;
    std::string path = dir.file("scan.pdf");
    PdfImage logo = rgb_image(40, 20);
    PdfImage square_a = rgb_image(30, 30);
    // Both areas are 900 (30 * 30 and 45 * 20). The expected size below is 45 by 20, so on a tie
    // the image listed later wins.
    PdfImage square_b = jpeg_image(45, 20);  // same area, listed second
    PdfImage gray{.width = 64,
                  .height = 32,
                  .colour_space = "DeviceGray",
                  .filters = {"FlateDecode"},
                  .data = testing::flate(testing::gradient_samples(64, 32, 1))};
    // No filter, so the samples are stored as they are: 16 * 8 * 3 = 384 bytes, plus 7 that must
    // be ignored.
    PdfImage raw_rgb{.width = 16,
                     .height = 8,
                     .colour_space = "DeviceRGB",
                     .data = testing::gradient_samples(16, 8, 3) + "surplus"};
    PdfImage gray_in_array = gray;  // the first name of a colour-space array counts
    gray_in_array.colour_space = "[/DeviceGray]";
    // Swapping the sides keeps the 2,048 samples valid and gives this page a size of its own.
    gray_in_array.width = 32;
    gray_in_array.height = 64;
    testing::write_pdf(path, {{.images = {logo, jpeg_image(300, 400)}},
                              {.images = {square_a, square_b}},
                              {.lines = {"pas d'image"}},
                              {.images = {gray}},
                              {.images = {raw_rgb}},
                              {.images = {gray_in_array}}});
    auto pages = extract_pdf_scanned_images(path);
    ASSERT_TRUE(pages) << pages.error().title;
    // Six pages but five pictures: the page with only text adds no entry, so from there on an
    // index no longer matches its page, and entry 2 comes from the fourth page.
    ASSERT_EQ(pages->size(), 5u);
    EXPECT_EQ(testing::jpeg_size((*pages)[0]), std::make_pair(300u, 400u));
    EXPECT_EQ(testing::jpeg_size((*pages)[1]), std::make_pair(45u, 20u));
    EXPECT_EQ(testing::jpeg_size((*pages)[2]), std::make_pair(64u, 32u));
    EXPECT_EQ(testing::jpeg_size((*pages)[3]), std::make_pair(16u, 8u));
    EXPECT_EQ(testing::jpeg_size((*pages)[4]), std::make_pair(32u, 64u));
}

TEST(PdfScan, LargePagesAreFittedWithin1800) {
    TempDir dir;
    std::string path = dir.file("a4.pdf");
    testing::write_pdf(path,
                       {{.images = {jpeg_image(2480, 3508)}}, {.images = {rgb_image(1000, 1400)}}});
    auto pages = extract_pdf_scanned_images(path);
    ASSERT_TRUE(pages);
    ASSERT_EQ(pages->size(), 2u);
    // The longer side sets the scale: 1800 / 3508 is about 0.513, and 2480 times that is 1272.5,
    // rounded to 1273. The second page already fits and is not enlarged.
    EXPECT_EQ(testing::jpeg_size((*pages)[0]), std::make_pair(1273u, 1800u));
    EXPECT_EQ(testing::jpeg_size((*pages)[1]), std::make_pair(1000u, 1400u));
}

TEST(PdfScan, AtMostThirtyPagesFromTheStart) {
    TempDir dir;
    std::string path = dir.file("long.pdf");
    std::vector<PdfPage> pages;
    // The width serves as page number, so the sizes of the first and last pictures show which
    // pages were taken.
    for (std::uint32_t i = 1; i <= 45; ++i) pages.push_back({.images = {rgb_image(i, 10)}});
    testing::write_pdf(path, pages);
    auto jpegs = extract_pdf_scanned_images(path);
    ASSERT_TRUE(jpegs);
    ASSERT_EQ(jpegs->size(), 30u);
    EXPECT_EQ(testing::jpeg_size(jpegs->front()).first, 1u);
    EXPECT_EQ(testing::jpeg_size(jpegs->back()).first, 30u);
}

TEST(PdfScan, UnreadableImagesCostOnlyTheirPage) {
    struct Case {
        const char* what;
        PdfImage image;
    };
    // Exactly the 300 bytes that 10 by 10 RGB pixels need, so a row that uses them whole fails for
    // the reason it names and not for lack of data.
    const std::string rgb = testing::gradient_samples(10, 10, 3);
    // Short rows miss by one byte: one-bit rows of 10 pixels fill 2 bytes each, so 20 are needed
    // and 19 given, and the RGB row has 299 of 300. The size rows guard the arithmetic: 4294967296
    // would become 0 if cut to 32 bits, and two sides of 4294967295 times three channels do not
    // fit 64 bits.
    const std::vector<Case> cases = {
        {"JBIG2",
         {.width = 10,
          .height = 10,
          .colour_space = "DeviceGray",
          .bits = 1,
          .filters = {"JBIG2Decode"},
          .data = "jbig2"}},
        {"CCITT fax",
         {.width = 10,
          .height = 10,
          .colour_space = "DeviceGray",
          .bits = 1,
          .filters = {"CCITTFaxDecode"},
          .data = "fax"}},
        {"JPEG 2000", {.width = 10, .height = 10, .filters = {"JPXDecode"}, .data = "jpx"}},
        {"CMYK",
         {.width = 10,
          .height = 10,
          .colour_space = "DeviceCMYK",
          .filters = {"FlateDecode"},
          .data = testing::flate(testing::gradient_samples(10, 10, 4))}},
        {"Indexed",
         {.width = 10, .height = 10, .colour_space = "Indexed", .data = std::string(100, '\1')}},
        {"calibrated RGB in an array",
         {.width = 10,
          .height = 10,
          .colour_space = "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]",
          .data = rgb}},
        {"one bit, short",
         {.width = 10,
          .height = 10,
          .colour_space = "DeviceGray",
          .bits = 1,
          .filters = {"FlateDecode"},
          .data = testing::flate(std::string(19, '\xAA'))}},
        {"palette without its table",
         {.width = 10,
          .height = 10,
          .colour_space = "[/Indexed /DeviceRGB 3]",
          .data = std::string(100, '\1')}},
        {"no depth", {.width = 10, .height = 10, .bits = 0, .data = rgb}},
        {"short buffer", {.width = 10, .height = 10, .data = rgb.substr(0, 299)}},
        {"zero width", {.width = 0, .height = 10, .data = rgb}},
        {"negative height", {.width = 10, .height = -10, .data = rgb}},
        {"huge sides", {.width = 4294967295LL, .height = 4294967295LL, .data = rgb}},
        {"over 32 bits", {.width = 4294967296LL, .height = 1, .data = rgb}},
        {"over the decoded limit",
         {.width = 20000,
          .height = 20000,
          .filters = {"FlateDecode"},
          .data = testing::flate(std::string(1 << 16, '\0'))}},
        {"broken flate",
         {.width = 10, .height = 10, .filters = {"FlateDecode"}, .data = "pas du zlib"}},
        {"unknown filter", {.width = 10, .height = 10, .filters = {"Mystere"}, .data = rgb}},
        {"broken JPEG",
         {.width = 10, .height = 10, .filters = {"DCTDecode"}, .data = "\xFF\xD8\xFF pas un jpeg"}},
    };
    TempDir dir;
    // Each image is tried twice: alone, where losing it leaves nothing and the document fails, and
    // before a good page, where the good picture must still come out.
    for (const auto& c : cases) {
        std::string only = dir.file("seul.pdf");
        testing::write_pdf(only, {{.images = {c.image}}});
        auto alone = extract_pdf_scanned_images(only);
        ASSERT_FALSE(alone) << c.what;
        EXPECT_EQ(alone.error(), scan_failure()) << c.what;

        std::string mixed = dir.file("mixte.pdf");
        testing::write_pdf(mixed, {{.images = {c.image}}, {.images = {rgb_image(12, 12)}}});
        auto pages = extract_pdf_scanned_images(mixed);
        ASSERT_TRUE(pages) << c.what;
        EXPECT_EQ(pages->size(), 1u) << c.what;
    }
}

TEST(PdfScan, DecodingStopsAtTheLimit) {
    // A few kilobytes that inflate far past the decoded-picture limit: only that page is lost.
    TempDir dir;
    // The dictionary asks for 100 by 100 pixels, or 30,000 bytes, but the stream inflates to 600
    // MiB. Its stated size is harmless, so the limit has to act on the bytes as they are decoded.
    // The zlib wrapper is the form FlateDecode expects.
    std::string bomb = testing::zero_deflate(600, true);
    std::string path = dir.file("bombe.pdf");
    testing::write_pdf(
        path,
        {{.images = {{.width = 100, .height = 100, .filters = {"FlateDecode"}, .data = bomb}}},
         {.images = {rgb_image(8, 8)}}});
    auto pages = extract_pdf_scanned_images(path);
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 1u);
}

TEST(PdfScan, ProtectedAndBrokenDocuments) {
    TempDir dir;
    std::string owner = dir.file("proprietaire.pdf");
    // An owner password alone is enough to refuse the scan with the advice to remove it, although
    // the text of such a file can be read, as the text test above shows.
    testing::write_pdf(owner, {{.images = {rgb_image(20, 20)}}}, PdfOptions{.encrypt = true});
    auto owner_pages = extract_pdf_scanned_images(owner);
    ASSERT_FALSE(owner_pages);
    EXPECT_EQ(owner_pages.error(), protected_failure());

    std::string user = dir.file("utilisateur.pdf");
    testing::write_pdf(user, {{.images = {rgb_image(20, 20)}}},
                       PdfOptions{.encrypt = true, .user_password = "secret"});
    auto user_pages = extract_pdf_scanned_images(user);
    ASSERT_FALSE(user_pages);
    EXPECT_EQ(user_pages.error(), protected_failure());

    std::string fake = dir.file("faux.pdf");
    // A file that opens but is no PDF gets the same answer as a scan whose images cannot be read.
    testing::write_file(fake, "ceci n'est pas un PDF");
    auto fake_pages = extract_pdf_scanned_images(fake);
    ASSERT_FALSE(fake_pages);
    EXPECT_EQ(fake_pages.error(), scan_failure());

    // With no file to open, the answer is a third failure, distinct from both helpers above.
    auto missing = extract_pdf_scanned_images(dir.file("absent.pdf"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              (documents::ReadFailure{"illisible", "lumova n'a pas le droit de l'ouvrir"}));

    std::string text_only = dir.file("texte.pdf");
    // One word is too short for a text layer, and the page has no image either, so neither way
    // gives a result.
    testing::write_pdf(text_only, {{.lines = {"rien"}}});
    auto no_image = extract_pdf_scanned_images(text_only);
    ASSERT_FALSE(no_image);
    EXPECT_EQ(no_image.error(), scan_failure());
}

}  // namespace
}  // namespace lumova::extract
