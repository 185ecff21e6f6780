// Reading files into captured files: the extension table, the limits and the bad inputs.
#include "inputs/read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "email/msg_bounded.hpp"
#include "email/raw_compound_file.hpp"
#include "extract/fixtures.hpp"
#include "extract/markup.hpp"
#include "extract/pdf.hpp"
#include "extract/pdf_bounded.hpp"
#include "i18n/language.hpp"
#include "inputs/store.hpp"
#include "inputs/support.hpp"
#include "media/hostile_pictures.hpp"
#include "media/tool.hpp"
#include "util/child_role.hpp"
#include "util/process.hpp"

namespace lumova::inputs {
namespace {

using namespace testing;
namespace fx = extract::testing;

// Folds a captured file into one string, so a single comparison covers both outcomes: a failure
// gives "! title | detail", anything else the name of its content kind. The failure has to be
// tested first, because file_content() is dereferenced without a check.
std::string kind_of(const CapturedFile& f) {
    if (auto* fail = f.failure()) return "! " + fail->title + " | " + fail->detail;
    return std::string(documents::content_kind(*f.file_content()));
}

// Only for a file that kind_of names "document": std::get throws std::bad_variant_access on an
// image or a scan, and the dereference needs a content to be there. That is why several tests
// check the kind before the text.
std::string text_of(const CapturedFile& f) {
    return std::get<documents::Document>(*f.file_content()).text;
}

// The expected strings here are spelled exactly as kind_of joins them, with its "! " and " | ",
// and in French. They match only while the interface language is French, so a test that switches
// language has to put "fr" back.
constexpr std::string_view unknown =
    "! format non lu | lumova lit les PDF, Word, PowerPoint, Excel, emails, textes, images et "
    "enregistrements audio";
constexpr std::string_view damaged_office =
    "! illisible | le fichier est abîmé, ou protégé par un mot de passe : enlève la protection, "
    "puis réessaie";
constexpr std::string_view reads_too_long =
    "! trop long | sa lecture prend trop de temps : enregistre une partie du document à part";
constexpr std::string_view damaged_picture = "! illisible | l'image est abîmée";

// Under the sanitizers an allocation past an address-space bound ends the process instead of
// failing, and their shadow memory makes such bounds meaningless: the bounds are checked by the
// ordinary build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A reading in a child of the test whose address space may grow by the first argument's bytes
// only, the .msg reader given three seconds of processor time: a line per file, its failure or
// "= " and its text.
int bounded_reading_main(const std::vector<std::string>& args) {
    // The first argument is the growth in bytes and the rest are paths. Codes 2 and 3 let the
    // parent tell a bad call or a bound that could not be set from a reading that went wrong.
    if (args.size() < 2) return 2;
    // Set before anything is read, so that the memory taken by the readings counts against it.
    // std::stoull throws on text that is not a number; the one caller passes the output of
    // std::to_string.
    if (!util::limit_address_space_growth(std::stoull(args[0]))) return 3;
    email::MsgWorkBound bound;
    // The message with a balanced directory is expected to end on this bound, as "trop long", well
    // before the 120 seconds the parent waits.
    bound.cpu = std::chrono::seconds(3);
    email::set_msg_work_bound(bound);
    std::string out;
    // One call reads all the files, so a reading that brought the process down would lose every
    // line. A text containing a line break would spread over several lines and shift the
    // comparison, so the texts given to this role hold one line each.
    for (const auto& f : read_file_content({args.begin() + 1, args.end()}))
        out += (f.failure() || kind_of(f) != "document" ? kind_of(f) : "= " + text_of(f)) + "\n";
    // Written by length rather than as a C string, so a NUL byte in a text would not cut the
    // output. The 0 returned next says only that the readings came back: a file that failed is a
    // line of output, not an exit code.
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
// The registration is a side effect of initialising this constant, which happens without any test
// calling it; nothing reads the value, hence maybe_unused. The name must stay the same as the one
// read_in_bounded_child asks for.
[[maybe_unused]] const bool bounded_reading_role =
    util::register_child_role("test-lecture-bornee", bounded_reading_main);

// The defaults stand for a child that could not be run: status -1 and no lines, which fail the
// comparisons with 0 and with the expected lines.
struct BoundedReading {
    int status = -1;
    bool timed_out = false;
    std::vector<std::string> lines;
};

// Runs bounded_reading_main in a child and splits its output into lines. The paths are taken by
// value because the growth is put in front of them, where the child looks for args[0], before the
// whole list is moved into the command.
BoundedReading read_in_bounded_child(std::uint64_t growth, std::vector<std::string> paths) {
    paths.insert(paths.begin(), std::to_string(growth));
    util::Command cmd = util::child_role_command("test-lecture-bornee", std::move(paths));
    // One malloc arena: each thread's own arena would reserve 64 MiB of the bounded space.
    cmd.env = util::current_environment();
    (*cmd.env)["MALLOC_ARENA_MAX"] = "1";
    // A reading made to last must not outlive a test run that is stopped.
    cmd.kill_with_parent = true;
    BoundedReading r;
    // These 120 seconds bound the whole run from outside; reaching them shows in timed_out, apart
    // from the bounds set inside the child.
    auto run = util::run_process(std::move(cmd), {}, std::chrono::seconds(120));
    if (!run) return r;
    r.status = run->status;
    r.timed_out = run->timed_out;
    // A view into run->out, which stays alive until the function returns; each line is copied into
    // the result.
    std::string_view rest = run->out;
    // "= a\n! b | c\n" gives two entries and no empty third, since nothing is left after the last
    // line break. The npos case matters for output without a final line break: npos + 1 wraps to
    // 0, so nothing would be removed and the loop would never end.
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        r.lines.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    }
    return r;
}

TEST(ReadFileContent, EachExtensionGoesToItsReaderOrItsFailure) {
    i18n::set_ui_language("fr");
    Folder dir;
    const std::string words = "Un deux trois quatre cinq six sept.";
    // The Word file and the PDF need real containers, so they are made before the table; their
    // cases leave the bytes empty and the loop below picks up the existing file.
    fx::write_zip(dir.path("rapport.docx"),
                  {{"word/document.xml", fx::docx_document_xml("<w:p><w:r><w:t>Bonjour le "
                                                               "monde</w:t></w:r></w:p>")}});
    // The capitals check that the extension is matched whatever its case, and that the name is
    // reported as it was written.
    fx::write_pdf(dir.path("Rapport.PDF"), {fx::PdfPage{{words}, {}}});
    struct Case {
        std::string name;
        std::string bytes;  // ignored when the file was made above
        std::string kind;
    };
    // Most refused formats hold just "x", so their failure can only come from the extension. The
    // last three show what counts as one: a leading dot starts none, a name without a dot has
    // none, and "archive.tar.gz" is taken as "gz", which gets the general refusal and not the
    // archive advice of "a.zip".
    const std::vector<Case> cases = {
        {"notes.txt", "  bonjour  \n\n\n\nfin  ", "document"},
        {"page.html", "<p>Salut</p><p>toi</p>", "document"},
        {"rapport.docx", "", "document"},
        {"Rapport.PDF", "", "document"},
        {"mail.eml", "Subject: Devis\r\nFrom: a@b.fr\r\n\r\nCorps du message\r\n", "document"},
        {"photo.JPG", jpeg_of(40, 20), "image"},
        {"vide.txt", "\n  \n\n", "! vide | aucun texte à lire"},
        {"abime.png", "\x89PNG pas une image", "! illisible | l'image est abîmée"},
        {"casse.docx", "pas un zip", std::string(damaged_office)},
        {"casse.msg", "pas un fichier composé", std::string(damaged_office)},
        {"vieux.doc", "x", "! ancien format | ouvre-le dans Word, puis Enregistrer sous… en .docx"},
        {"vieux.xls", "x",
         "! ancien format | ouvre-le dans Excel, puis Enregistrer sous… en .xlsx"},
        {"vieux.ppt", "x",
         "! ancien format | ouvre-la dans PowerPoint, puis Enregistrer sous… en .pptx"},
        {"calc.ods", "x", "! format non lu | ouvre-le, puis enregistre-le en .xlsx"},
        {"a.zip", "x", "! archive | décompresse-la, puis choisis les fichiers"},
        {"son.opus", "x", "! format audio non lu | convertis-le en .mp3 ou .m4a"},
        {"film.mkv", "x",
         "! vidéo | les vidéos ne sont pas lues : garde seulement le son, en .m4a ou .mp3"},
        {".txt", "x", std::string(unknown)},
        {"sansPoint", "x", std::string(unknown)},
        {"archive.tar.gz", "x", std::string(unknown)},
    };
    std::vector<std::string> paths;
    // Both conditions are needed: empty bytes alone would write an empty file, and an existing
    // file alone does not say that the case meant to use it.
    for (const auto& c : cases)
        paths.push_back(c.bytes.empty() && fs::exists(dir.path(c.name)) ? dir.path(c.name)
                                                                        : dir.put(c.name, c.bytes));
    // Nothing at all for a folder, a missing path or a pipe.
    fs::create_directory(dir.path("dossier"));
    ::mkfifo(dir.path("tube.txt").c_str(), 0600);
    // Put between "rapport.docx" and its predecessors, not at the end, so that the files after
    // them are seen to be read. As the three leave no entry, got[i] still belongs to cases[i].
    paths.insert(paths.begin() + 3,
                 {dir.path("dossier"), dir.path("absent.txt"), dir.path("tube.txt")});
    const auto got = read_file_content(paths);
    // Fatal, because the loop indexes both lists by the same i.
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].name, cases[i].name);
        EXPECT_EQ(kind_of(got[i]), cases[i].kind) << cases[i].name;
    }
    // The outer spaces go, and the run of four line breaks shrinks to one blank line. In the page
    // below, two paragraphs are parted by a single line break.
    EXPECT_EQ(text_of(got[0]), "bonjour\n\nfin");
    EXPECT_EQ(text_of(got[1]), "Salut\ntoi");
    EXPECT_EQ(text_of(got[2]), "Bonjour le monde");
    // Only the body is looked for, so the test does not fix how the subject and sender are laid
    // out around it.
    EXPECT_NE(text_of(got[4]).find("Corps du message"), std::string::npos);
}

// "Unicode text" exported by spreadsheets and Windows editors is UTF-16 with its mark; a file of
// NUL bytes holds no text.
TEST(ReadFileContent, TextFilesAreDecodedByTheirMarkAndNulsAreNoText) {
    i18n::set_ui_language("fr");
    Folder dir;
    // Writes the little-endian mark FF FE, then each unit with its low byte first: "é", U+00E9,
    // becomes E9 00.
    auto utf16le = [](std::u16string_view units) {
        std::string out = "\xFF\xFE";
        for (char16_t u : units) out += {char(u & 0xFF), char(u >> 8)};
        return out;
    };
    const auto got = read_file_content({
        dir.put("export.csv", utf16le(u"Société\tVille\r\nÉtoile\tLyon\r\n")),
        dir.put("notes.txt", utf16le(u"Réunion à 10 h")),
        dir.put("zeros.txt", std::string(2048, '\0')),
    });
    ASSERT_EQ(got.size(), 3u);
    ASSERT_EQ(kind_of(got[0]), "document");
    // The tab between cells survives, the CR LF pairs become plain line breaks and the last one is
    // dropped.
    EXPECT_EQ(text_of(got[0]), "Société\tVille\nÉtoile\tLyon");
    ASSERT_EQ(kind_of(got[1]), "document");
    EXPECT_EQ(text_of(got[1]), "Réunion à 10 h");
    EXPECT_EQ(kind_of(got[2]), "! vide | aucun texte à lire");
}

// Files made to cost memory or to pass for sound, read in one call with a small text file, in a
// child whose address space and processor time are bounded: each fails alone and the text arrives.
TEST(ReadFileContent, HostileWorkbooksAndSoundlessRecordingsFailAlone) {
    i18n::set_ui_language("fr");
    Folder dir;
    {
        // 1 MB holding 199 MiB of empty shared strings.
        std::string items = "<sst>";
        // "<si></si>" is 9 bytes, so this makes 23,185,180 empty entries. The unpacked size stays
        // below the 210 MiB another test uses to go over the unpacking limit, so the cost of
        // holding the entries is what is tried here.
        const std::size_t count = (199u << 20) / 9;
        // The 12 spare bytes cover the opening and closing tags, 5 and 6 bytes long, so the string
        // is allocated once. The enclosing block frees it before the limited reading starts.
        items.reserve(count * 9 + 12);
        for (std::size_t i = 0; i < count; ++i) items += "<si></si>";
        items += "</sst>";
        fx::write_zip(dir.path("bombe.xlsx"),
                      {{"xl/sharedStrings.xml", items},
                       {"xl/worksheets/sheet1.xml",
                        "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData>"
                        "</worksheet>"}});
    }
    std::string noise(3 << 20, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be reproduced.
    std::uint32_t seed = 99;
    for (char& b : noise) {
        // The unsigned product wraps modulo 2^32, which is well defined. The top byte is kept
        // because the low bits of such a generator repeat after very few steps.
        seed = seed * 1664525u + 1013904223u;
        b = char(seed >> 24);
    }
    // The text file comes last: it can only be reported if the call went on after both bad files.
    // The checks on the output rely on this order.
    const std::vector<std::string> paths = {dir.path("bombe.xlsx"), dir.put("bruit.mp3", noise),
                                            dir.put("notes.txt", "Compte rendu du lundi")};
    // What the function returns comes back as run.output; the 1 GiB passed last is the bound on
    // memory.
    const auto run = lumova::testing::run_limited(
        [&] {
            std::string out;
            for (const auto& f : read_file_content(paths)) out += f.name + " " + kind_of(f) + "\n";
            return out;
        },
        lumova::testing::sanitized_build ? 600 : 60, rlim_t(1) << 30);
    // A process ended by a signal has no exit code worth reading, so this comes first and names
    // the signal.
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    ASSERT_EQ(run.exit_code, 0);
    // The peak is counted in KiB, so this is 700 MiB, a tighter demand than the 1 GiB bound.
    if (!lumova::testing::sanitized_build) EXPECT_LT(run.max_rss_kib, 700 * 1024);
    // Just the mark of a failure is required, which leaves open which one the workbook gets.
    EXPECT_TRUE(run.output.starts_with("bombe.xlsx ! ")) << run.output;
    EXPECT_NE(run.output.find("\nbruit.mp3 ! sans son | aucune piste audio dans ce fichier\n"),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with("\nnotes.txt document\n")) << run.output;
}

// A one-page PDF whose content stream (stored compressed) is `content`.
std::string one_page_pdf(const std::string& content) {
    const std::string stream = fx::flate(content);
    // The object at index i is written with number i + 1, and the references inside rely on it:
    // catalog 1, pages 2, font 3, page 4, content 5. Reordering the list means rewriting them.
    // /Length counts the compressed bytes alone, without the line break before "endstream".
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents 5 0 R >>",
        "<< /Length " + std::to_string(stream.size()) + " /Filter /FlateDecode >>\nstream\n" +
            stream + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it is the position of its number: the first is
        // 9, the length of the header line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // One more than the number of objects, because entry 0 is the head of the free list; five
    // objects give "0 6". /Size in the trailer counts the same way.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t at : offsets) {
        const std::string n = std::to_string(at);
        // Each entry must be exactly 20 bytes, as readers find them by multiplication: 9 becomes
        // "0000000009", followed by 10 fixed bytes, the space before the line break included.
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Only whole units are added, so the result can exceed the asked size by up to one unit less a
// byte, which the reservation covers. The unit must not be empty, or the loop would not end.
std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

// The children of this process, whichever thread started them.
std::string children() {
    // Linux lists children under the thread that started them, so the main thread's list alone
    // would miss a reader started by another thread. An empty string means none is left.
    std::string all;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// Small files whose one page keeps the PDF reader busy for minutes read as unreadable once the
// bound on the reading's work is reached; the other files of the call are read, a normal PDF to
// the very text of its text layer, and no reader is left running.
TEST(ReadFileContent, APdfPastTheBoundOnItsWorkIsUnreadableAndTheOtherFilesAreRead) {
    i18n::set_ui_language("fr");
    // With nothing added per page and the ceiling equal to the base, a reading gets one second
    // however many pages it has. The bound stays in force for later readings until it is set back
    // below.
    extract::PdfWorkBound bound;
    bound.base = std::chrono::seconds(1);
    bound.per_page = std::chrono::milliseconds(0);
    bound.most = std::chrono::seconds(1);
    extract::set_pdf_work_bound(bound);
    Folder dir;
    // About 4 MiB of text drawn over the same spot; the next file holds 32 MiB of graphics states
    // saved and restored at once, which draw nothing. They keep the reader busy in different ways.
    const std::string runs =
        dir.put("runs.pdf",
                one_page_pdf(repeated(
                    "BT /F1 12 Tf 100 700 Td (des mots les uns sur les autres) Tj ET\n", 4 << 20)));
    const std::string saves = dir.put("saves.pdf", one_page_pdf(repeated("q Q ", 32 << 20)));
    const std::string normal = dir.path("normal.pdf");
    fx::write_pdf(normal, {fx::PdfPage{{"Un deux trois quatre cinq six sept.", "Huit neuf."}, {}}});
    const std::string notes = dir.put("notes.txt", "à lire quand même");
    // Repeated content deflates to almost nothing, so the size on disk cannot be what refuses
    // these files.
    ASSERT_LT(fs::file_size(runs) + fs::file_size(saves), 200'000u);

    // The two slow files are mixed with the sound ones, so the results also show that a stopped
    // reading neither ends the call nor changes the order.
    const auto got = read_file_content({runs, notes, saves, normal});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(kind_of(got[0]), reads_too_long);
    EXPECT_EQ(text_of(got[1]), "à lire quand même");
    EXPECT_EQ(kind_of(got[2]), reads_too_long);
    // The bytes must outlive the call below, which is given a view of them. Extracting the text
    // directly gives the expected value without going through the bounded reading.
    const std::string bytes = fx::read_file(normal);
    const auto layer = extract::extract_pdf_text(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(layer);
    EXPECT_EQ(text_of(got[3]), extract::normalise_text(*layer));
    EXPECT_EQ(children(), "");
    extract::set_pdf_work_bound({});

    // The reader's own failure comes in the language of the moment.
    ASSERT_TRUE(i18n::set_ui_language("en"));
    const auto other = read_file_content({dir.put("pas-un.pdf", "pas un PDF")});
    // Built while the language is still English, from the French source text, so it holds the same
    // translation as the reading. Moving it below the return to "fr" would compare an English
    // failure with a French one.
    const documents::ReadFailure scan = documents::read_failure(
        "pages scannées",
        "ce PDF n'a pas de texte, et ses images n'ont pas pu être lues : enregistre-le en .docx "
        "depuis ton lecteur PDF");
    i18n::set_ui_language("fr");
    ASSERT_EQ(other.size(), 1u);
    ASSERT_NE(other[0].failure(), nullptr);
    EXPECT_EQ(*other[0].failure(), scan);
    // Without this, two failures left untranslated would also compare equal and the test would
    // prove nothing.
    EXPECT_NE(scan.title, "pages scannées");
}

TEST(ReadFileContent, ADocumentOverABoundSaysItIsTooBigNotDamaged) {
    Folder dir;
    const std::string bomb = dir.path("bombe.docx");
    // 210 MiB once unpacked, beyond the 200 Mo named in the failure.
    fx::write_zero_bomb_zip(bomb, "word/document.xml", 210, 210ull << 20);
    // 65 MiB of one letter stays under the unpacking limit but goes over the 64 Mo of text, so
    // each file meets a different bound.
    const std::string wordy = dir.path("bavard.docx");
    fx::write_zip(wordy, {{"word/document.xml",
                           fx::docx_document_xml("<w:p><w:r><w:t>" + std::string(65u << 20, 'a') +
                                                 "</w:t></w:r></w:p>")}});
    // Both together stay under 2 MiB on disk, far from the 50 Mo limit on the file itself.
    ASSERT_LT(fs::file_size(bomb) + fs::file_size(wordy), 2u << 20);
    const auto got = read_file_content({bomb, wordy, dir.put("notes.txt", "courtes")});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(kind_of(got[0]),
              "! trop gros | plus de 200 Mo une fois décompressé : enregistre une partie du "
              "document à part");
    EXPECT_EQ(kind_of(got[1]),
              "! trop long | plus de 64 Mo de texte : enregistre une partie du document à part");
    EXPECT_EQ(text_of(got[2]), "courtes");
}

TEST(ReadFileContent, APdfReadWithinTheBoundOnItsMemoryAndTheOtherFilesAreRead) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not fail under an address-space bound";
    // A scanned page of 4000 x 4000 gray samples, 16 MB once inflated, and as much again as a
    // picture: more than this reading's child may take, so the page gives nothing.
    extract::PdfWorkBound bound;
    // 24 MiB is 25,165,824 bytes: one copy of the 16,000,000 samples fits, two do not. The time
    // bounds keep their defaults, so memory is what stops this reading.
    bound.memory = 24ull << 20;
    extract::set_pdf_work_bound(bound);
    Folder dir;
    const std::string scan = dir.path("scan.pdf");
    fx::PdfImage page;
    page.width = 4000;
    page.height = 4000;
    page.colour_space = "DeviceGray";
    page.filters = {"FlateDecode"};
    page.data = fx::flate(std::string(std::size_t(4000) * 4000, '\x80'));
    fx::write_pdf(scan, {fx::PdfPage{{}, {page}}});
    ASSERT_LT(fs::file_size(scan), 200'000u);
    const auto got = read_file_content({scan, dir.put("notes.txt", "lues quand même")});
    // Set back before the assertions, since a failed ASSERT leaves the test at once and the small
    // bound would weigh on the tests that follow.
    extract::set_pdf_work_bound({});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(kind_of(got[0]),
              "! pages scannées | ce PDF n'a pas de texte, et ses images n'ont pas pu être lues : "
              "enregistre-le en .docx depuis ton lecteur PDF");
    EXPECT_EQ(text_of(got[1]), "lues quand même");
}

TEST(ReadFileContent, HostileMessagesFailAloneWithinTheirBounds) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not fail under an address-space bound";
    // Each a few megabytes: 40,000 entries chained as right siblings (the reader's recursive walk
    // overflows a stack), 50,000 in a balanced tree (minutes of sorted inserts), 2,000 attachment
    // names sharing one 4 MiB chain (gigabytes read) and 12 of them (75 MB of text).
    Folder dir;
    const std::string text_too_long =
        "! trop long | plus de 64 Mo de texte : enregistre une partie du document à part";
    struct Case {
        std::string name, bytes, want;
    };
    // The four end differently: the chain as damaged, the tree on the three seconds of processor
    // time, and the last two on the limit on text. 2,000 names of 4 MiB each would come to nearly
    // 8 GiB, out of a file that stores the chain once.
    const Case cases[] = {
        {"chaine.msg", lumova::testing::msg_with_sibling_chain(40'000),
         std::string(damaged_office)},
        {"arbre.msg", lumova::testing::msg_with_balanced_directory(50'000),
         std::string(reads_too_long)},
        {"noms.msg", lumova::testing::msg_with_shared_name_chain(2000, 4u << 20), text_too_long},
        {"texte.msg", lumova::testing::msg_with_shared_name_chain(12, 4u << 20), text_too_long},
    };
    std::vector<std::string> paths;
    std::vector<std::string> want;
    for (const auto& c : cases) {
        // Under 8 MiB, so the 50 Mo limit on files plays no part.
        ASSERT_LT(c.bytes.size(), 8u << 20) << c.name;
        paths.push_back(dir.put(c.name, c.bytes));
        want.push_back(c.want);
        // Each message is followed by a text that carries its name, so a lost or misplaced line
        // shows which reading caused it.
        paths.push_back(dir.put(c.name + ".txt", "à côté de " + c.name));
        want.push_back("= à côté de " + c.name);
    }
    // One child reads all eight files, so what a message costs is felt by the files after it.
    const auto got = read_in_bounded_child(256ull << 20, paths);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.lines, want);
}

TEST(ReadFileContent, PicturesAndScansStayWithinTheirMemoryAndFailAlone) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not fail under an address-space bound";
    // Pictures of a few hundred bytes claiming 11585 x 11585, the largest within the picture
    // limit: the RGB progressive JPEG and the animation are read for the model within 1 GB; the
    // CMYK progressive JPEG, whose coefficients alone would take 1 GiB, fails, alone as the scanned
    // page of a PDF too, where the RGB one is read; the text files beside them are read.
    Folder dir;
    // Copies the bytes by range, so the NUL bytes inside a picture are kept.
    const auto as_text = [](const std::vector<std::uint8_t>& b) {
        return std::string(b.begin(), b.end());
    };
    // 11585 x 11585 is 134,212,225 pixels; with four components and two bytes per coefficient that
    // makes 1,073,697,800 bytes, more than the 1,000,000,000 the child below may take.
    const std::string cmyk =
        as_text(lumova::testing::progressive_jpeg_claiming(11585, 11585, true));
    const std::string scan = dir.path("scan.pdf");
    fx::PdfImage page_image;
    page_image.width = 11585;
    page_image.height = 11585;
    page_image.colour_space = "DeviceCMYK";
    page_image.filters = {"DCTDecode"};
    page_image.data = cmyk;
    fx::write_pdf(scan, {fx::PdfPage{{}, {page_image}}});
    const std::string rgb_scan = dir.path("scan-rgb.pdf");
    // The same image object is reused: its size and filter stay, and the colour space and data
    // change together. The CMYK file has to be written before this point.
    page_image.colour_space = "DeviceRGB";
    page_image.data = as_text(lumova::testing::progressive_jpeg_claiming(11585, 11585, false));
    fx::write_pdf(rgb_scan, {fx::PdfPage{{}, {page_image}}});
    const std::string no_page =
        "! pages scannées | ce PDF n'a pas de texte, et ses images n'ont pas pu être lues : "
        "enregistre-le en .docx depuis ton lecteur PDF";
    struct Case {
        std::string path, want;
    };
    // "over.jpg" is one column wider than the largest picture accepted, 134,223,810 pixels, and is
    // refused although its RGB neighbour is read.
    const Case cases[] = {
        {dir.put("cmyk.jpg", cmyk), std::string(damaged_picture)},
        {dir.put("rgb.jpg",
                 as_text(lumova::testing::progressive_jpeg_claiming(11585, 11585, false))),
         "image"},
        {dir.put("anim.webp", as_text(lumova::testing::animated_webp_canvas(11585, 11585))),
         "image"},
        {dir.put("over.jpg",
                 as_text(lumova::testing::progressive_jpeg_claiming(11586, 11585, false))),
         std::string(damaged_picture)},
        {scan, no_page},
        {rgb_scan, "scan"},
    };
    std::vector<std::string> paths, want;
    for (const auto& c : cases) {
        paths.push_back(c.path);
        want.push_back(c.want);
        paths.push_back(dir.put(fs::path(c.path).filename().string() + ".txt", "lu aussi"));
        want.push_back("= lu aussi");
    }
    auto got = read_in_bounded_child(1'000'000'000, paths);
    EXPECT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.lines, want);

    // 8000 x 8000 passes the picture limit and is read row by row: its damaged data fails within
    // 200 MiB.
    const std::string png =
        dir.put("grand.png", as_text(lumova::testing::png_claiming(8000, 8000)));
    // The text after the picture shows that the child carried on once the damaged data had failed.
    got = read_in_bounded_child(200ull << 20, {png, dir.put("apres.txt", "lu après")});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.lines, (std::vector<std::string>{std::string(damaged_picture), "= lu après"}));
}

// A picture of thousands of scans, or cut short, reaches the user as a damaged picture; the same
// photo without its end marker is read.
TEST(ReadFileContent, AJpegOfThousandsOfScansOrCutShortIsADamagedPicture) {
    i18n::set_ui_language("fr");
    Folder dir;
    const auto as_text = [](const std::vector<std::uint8_t>& b) {
        return std::string(b.begin(), b.end());
    };
    // Noise compresses badly, so the first 2,048 bytes kept in "coupee.jpg" are a small part of
    // the photo. Dropping just the last two bytes, in "sans-fin.jpg", removes the end marker FF D9
    // and none of the picture data.
    const auto photo = lumova::testing::turbojpeg_of(lumova::testing::noisy_rgb(800, 600), 800, 600,
                                                     TJPF_RGB, TJSAMP_420, 95, 0);
    const std::vector<std::string> paths = {
        dir.put("balayages.jpg", as_text(lumova::testing::many_scan_grey_jpeg(1024, 1024, 2000))),
        dir.put("coupee.jpg", as_text(lumova::testing::cut(photo, 2048))),
        dir.put("sans-fin.jpg", as_text(lumova::testing::cut(photo, photo.size() - 2))),
        dir.put("notes.txt", "lu aussi"),
    };
    const auto got = read_file_content(paths);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(kind_of(got[0]), damaged_picture);
    EXPECT_EQ(kind_of(got[1]), damaged_picture);
    EXPECT_EQ(kind_of(got[2]), "image");
    EXPECT_EQ(kind_of(got[3]), "document");
}

TEST(ReadFileContent, SizeLimitsComeBeforeTheExtension) {
    Folder dir;
    const std::string big_doc =
        "! trop gros | plus de 50 Mo : enregistre une partie du document à part";
    struct Case {
        std::string name;
        std::uint64_t size;
        std::string kind;
    };
    // The zip gets the size failure and not the archive advice, which proves the order. "film.mp4"
    // is measured against the document limit, while "long.wav" has the larger one for recordings.
    // A file of exactly max_document_bytes passes and fails later on its extension; one byte more
    // is too big.
    const Case cases[] = {
        {"gros.zip", 60'000'000, big_doc},
        {"film.mp4", 600'000'000, big_doc},
        {"juste.bin", max_document_bytes, std::string(unknown)},  // at the limit: passes
        {"trop.txt", max_document_bytes + 1, big_doc},
        {"long.wav", max_recording_bytes + 1,
         "! trop gros | plus de 500 Mo : coupe l'enregistrement en plusieurs parties"},
    };
    std::vector<std::string> paths;
    // Only the length matters here, so the files need no real content.
    for (const auto& c : cases) paths.push_back(dir.sparse(c.name, c.size));
    const auto got = read_file_content(paths);
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(kind_of(got[i]), cases[i].kind) << cases[i].name;
}

TEST(ReadFileContent, TwentyFilesFourPicturesLatinOneAndNoAccess) {
    Folder dir;
    std::vector<std::string> paths;
    // Of 25 paths, 20 are read; the others leave no entry, not even a failure.
    for (int i = 0; i < 25; ++i) paths.push_back(dir.put("t" + std::to_string(i) + ".txt", "mot"));
    EXPECT_EQ(read_file_content(paths).size(), 20u);

    // The broken picture comes first to show that it does not use up one of the four places: the
    // next four are still read and the sixth picture is refused.
    paths = {dir.put("cassee.jpg", "rien")};
    for (int i = 0; i < 5; ++i)
        paths.push_back(dir.put("p" + std::to_string(i) + ".jpg", jpeg_of(1792, 1000)));
    const auto pics = read_file_content(paths);
    ASSERT_EQ(pics.size(), 6u);
    EXPECT_EQ(kind_of(pics[0]), "! illisible | l'image est abîmée");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(kind_of(pics[i]), "image");
    EXPECT_EQ(kind_of(pics[5]), "! une image de trop | 4 images au plus à la fois");
    const auto& jpeg = std::get<documents::Image>(*pics[1].file_content()).jpeg;
    // 1792 x 1000 is stored at half size, 896 x 500, so the proportions are kept.
    EXPECT_EQ(fx::jpeg_size(jpeg), std::make_pair(896u, 500u));

    const auto latin = read_file_content({dir.put("latin.txt", "caf\xe9 cr\xe8me")});
    // The Latin-1 bytes E9 and E8 are not valid UTF-8 here; each becomes one replacement
    // character, EF BF BD, and the rest of the text is kept.
    EXPECT_EQ(text_of(latin.at(0)), "caf\xef\xbf\xbd cr\xef\xbf\xbdme");

    // An unreadable file, as a user without the right to read it (root reads everything).
    const std::string locked = dir.put("ferme.txt", "secret");
    ::chmod(dir.root.c_str(), 0755);
    ::chmod(locked.c_str(), 0);
    // The rights are dropped in a child because setuid could not be undone in the test process.
    // The folder was opened to all users so that the refusal comes from the file and not from the
    // way to it.
    const pid_t child = ::fork();
    if (child == 0) {
        // Code 3 keeps a failed change of user apart from a wrong result, which is 1. The child
        // leaves through _exit, so it runs none of the exit handlers and flushes none of the
        // buffers copied from the test.
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        const auto r = read_file_content({locked});
        ::_exit(r.size() == 1 &&
                        kind_of(r[0]) == "! illisible | lumova n'a pas le droit de l'ouvrir"
                    ? 0
                    : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS means something only after a normal exit, hence the order of the two checks.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ReadFileContent, APathSwappedForAPipeAfterTheLookUpLeavesNoTraceAndDoesNotBlock) {
    Folder dir;
    const std::string path = dir.put("swap.txt", "texte");
    // The hook gets the path once it has been looked up and puts a pipe in its place. Opening a
    // pipe that has no writer normally waits for one, so a plain open would hang the test here.
    testing::set_after_lookup([](const std::string& p) {
        fs::remove(p);
        ::mkfifo(p.c_str(), 0600);
    });
    const auto got = read_file_content({path});
    // Removed at once, or it would replace the files of later readings too.
    testing::set_after_lookup(nullptr);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(read_whole_file(path).error().index(), 1u);  // not regular, opened without blocking
}

TEST(ReadFileContent, ExtensionsAndTheDialogList) {
    struct Case {
        std::string_view name, ext;
    };
    // Only what follows the last dot counts, in lower case. The names ".txt" and ".." have no
    // extension, and a byte outside ASCII after the dot gives none either.
    for (const Case c : {Case{"Rapport.PDF", "pdf"}, Case{".txt", ""}, Case{"..", ""},
                         Case{"a.tar.gz", "gz"}, Case{"x.\xff", ""}, Case{"nom", ""}})
        EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
    // The count and the two positions pin the order of the list as well as its content: adding or
    // moving an extension means updating these three lines.
    EXPECT_EQ(readable_extensions().size(), 37u);
    EXPECT_EQ(readable_extensions()[22], "pdf");
    EXPECT_EQ(readable_extensions().back(), "mp4a");
}

}  // namespace
}  // namespace lumova::inputs
