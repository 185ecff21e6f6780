// Reading speed of documents: the PDF text layer against the system's pdftotext on the same
// file (compare the two timings), and a Word document holding 1 MB of text. Long documents as
// common tools write them are made at start when the tools are installed (pdfTeX: pdflatex;
// LibreOffice: soffice), and long Debian manuals are read when present; each missing one is
// skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "extract/fixtures.hpp"
#include "extract/markup.hpp"
#include "extract/office.hpp"
#include "extract/pdf.hpp"

// Times text extraction in two ways on the same PDFs, with extract_pdf_text in this process and
// pdftotext as a child, and also reads a Word document. Two fixtures built on first use feed the
// benchmarks: files() holds documents written here, long_documents() those made by outside tools
// or found on the system. The long ones go through pdf_text_of and pdftotext_of, which report CPU
// seconds themselves and skip an empty path. The 200-page pair is timed on the wall clock instead.
// Fixtures are requested before a timing loop starts, so building them is not measured.
extern char** environ;

namespace {

using namespace lumova::extract;

// Some words have accents, so the LaTeX and HTML texts built from this list have to declare UTF-8.
const std::string kWords[] = {"le",    "devis",  "de",        "la",   "cuisine", "comprend",
                              "une",   "pose",   "complète",  "des",  "meubles", "hauts",
                              "et",    "bas",    "avec",      "plan", "travail", "en",
                              "chêne", "massif", "livraison", "sous", "trois",   "semaines"};

// Picks words by arithmetic, so a seed gives the same line in any run. The step of 13 shares no
// factor with the 24 words, so a line uses the whole list before a word comes back. Seed 1 takes
// index 7, then 20, then 33 % 24 = 9: "pose livraison des". Seeds 24 apart give the same line.
std::string sentence(std::size_t seed, std::size_t words) {
    std::string line;
    for (std::size_t w = 0; w < words; ++w) {
        if (w > 0) line.push_back(' ');
        line += kWords[(seed * 7 + w * 13) % std::size(kWords)];
    }
    return line;
}

struct Files {
    // Declared before the paths, since their initialisers call dir.file() and members are
    // initialised in declaration order.
    testing::TempDir dir;
    std::string pdf = dir.file("rapport.pdf");
    std::string docx = dir.file("rapport.docx");
    std::size_t docx_text_bytes = 0;

    Files() {
        std::vector<testing::PdfPage> pages(200);
        // p * 45 + l numbers the lines through the whole document: page 0 ends at seed 44 and page
        // 1 starts at 45.
        for (std::size_t p = 0; p < pages.size(); ++p)
            for (std::size_t l = 0; l < 45; ++l) pages[p].lines.push_back(sentence(p * 45 + l, 12));
        testing::write_pdf(pdf, pages);

        std::string body;
        // The total is tested before a paragraph is added, so it ends at 1,000,000 bytes or above
        // by less than one sentence. The XML around the sentences is not counted.
        for (std::size_t i = 0; docx_text_bytes < 1'000'000; ++i) {
            std::string text = sentence(i, 14);
            docx_text_bytes += text.size();
            body +=
                "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:lang "
                "w:val=\"fr-FR\"/>"
                "</w:rPr><w:t xml:space=\"preserve\">" +
                text + "</w:t></w:r></w:p>";
        }
        testing::write_zip(docx, {{"word/document.xml", testing::docx_document_xml(body)}});
    }
};

const Files& files() {
    static const Files f;
    return f;
}

// A file that cannot be opened gives an empty string, so a missing output shows as 0 in the
// text_bytes counter.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds user and system time. The microseconds are summed before the division and may pass a
// million: 1 s + 2 s with 600,000 + 700,000 µs gives 3 + 1.3 = 4.3.
double cpu_seconds(const rusage& r) {
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Covers the calling thread alone; work handed to another thread would not be counted. Callers use
// the difference of two readings.
double thread_cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_THREAD, &r);
    return cpu_seconds(r);
}

// Runs the command with both outputs to /dev/null; `child_cpu` gets the child's CPU seconds.
bool run_quietly(std::vector<std::string> args, const std::string& cwd,
                 double* child_cpu = nullptr) {
    // argv points into the strings of args, which is taken by value so that the buffers are
    // writable and live until the function returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Changes the directory of the child alone. Relative names in a command, such as manuel.tex,
    // are looked up there.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    // Reaps the child and returns the usage of this one child, with the descendants it waited for
    // itself. RUSAGE_CHILDREN would add up earlier children too.
    wait4(pid, &status, 0, &usage);
    if (child_cpu) *child_cpu = cpu_seconds(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// About 300 pages of running text in sections, as a manual has them.
std::string long_text_latex() {
    std::string tex =
        "\\documentclass[11pt]{article}\n\\usepackage[T1]{fontenc}\n\\usepackage[utf8]{inputenc}\n"
        "\\usepackage[a4paper,margin=2.5cm]{geometry}\n\\begin{document}\n";
    for (std::size_t s = 0; s < 300; ++s) {
        tex += "\\section{Chapitre " + std::to_string(s + 1) + "}\n";
        // Paragraphs run from 60 to 109 words: section 0, paragraph 4 has 60 + 52 % 50 = 62. The
        // empty line after the full stop is what ends a paragraph in LaTeX.
        for (std::size_t p = 0; p < 9; ++p)
            tex += sentence(s * 9 + p, 60 + (s * 7 + p * 13) % 50) + ".\n\n";
    }
    return tex + "\\end{document}\n";
}

// Uses the same seeds and lengths as the LaTeX text, so its 220 chapters hold the same words as
// the first 220 there.
std::string long_text_html() {
    std::string html = "<html><head><meta charset=\"utf-8\"><title>Manuel</title></head><body>";
    for (std::size_t s = 0; s < 220; ++s) {
        html += "<h1>Chapitre " + std::to_string(s + 1) + "</h1>";
        for (std::size_t p = 0; p < 9; ++p)
            html += "<p>" + sentence(s * 9 + p, 60 + (s * 7 + p * 13) % 50) + ".</p>";
    }
    return html + "</body></html>";
}

struct LongDocuments {
    testing::TempDir dir;
    std::string pdftex;       // empty when pdflatex is missing
    std::string libreoffice;  // empty when soffice is missing
    std::string manual;       // empty when the manual is not installed
    std::string valgrind;     // the Debian manuals below, unpacked; empty when not installed
    std::string nettle;

    // A manual that Debian ships compressed, unpacked into the folder; empty when absent.
    std::string unpacked(const char* gz, const std::string& name) {
        if (!std::filesystem::exists(gz)) return {};
        const std::string out = dir.file(name);
        // After sh -c, the arguments that follow the script become $0 and $1, so the paths are not
        // parsed as shell code. The shell creates the output before gzip runs, hence success is
        // judged by the exit status and not by the file being there.
        if (!run_quietly({"sh", "-c", "gzip -dc \"$0\" > \"$1\"", gz, out}, dir.file("")))
            return {};
        return out;
    }

    LongDocuments() {
        testing::write_file(dir.file("manuel.tex"), long_text_latex());
        // Batch mode keeps pdflatex from stopping to ask at an error. One pass is enough, as the
        // text has no table of contents or references to resolve.
        if (run_quietly({"pdflatex", "-interaction=batchmode", "manuel.tex"}, dir.file("")))
            pdftex = dir.file("manuel.pdf");
        testing::write_file(dir.file("guide.html"), long_text_html());
        // The file is checked as well as the exit status, so a run that reports success without
        // writing guide.pdf still leaves the path empty.
        if (run_quietly(
                {"soffice", "--headless", "--convert-to", "pdf:writer_pdf_Export", "guide.html"},
                dir.file("")) &&
            std::filesystem::exists(dir.file("guide.pdf")))
            libreoffice = dir.file("guide.pdf");
        const char* luatex = "/usr/share/doc/texlive-doc/luatex/base/luatex.pdf";
        if (std::filesystem::exists(luatex)) manual = luatex;
        valgrind = unpacked("/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "valgrind.pdf");
        nettle = unpacked("/usr/share/doc/nettle-dev/nettle.pdf.gz", "nettle.pdf");
    }
};

// Separate from files(), so pdflatex and soffice are launched only when a benchmark on a long
// document runs.
const LongDocuments& long_documents() {
    static const LongDocuments d;
    return d;
}

// The long documents are timed in CPU seconds on both sides (this thread's, the child's), which
// other work on the machine disturbs far less than the wall clock.
void pdf_text_of(benchmark::State& state, const std::string& path) {
    if (path.empty()) {
        state.SkipWithError("document not available (tool or manual missing)");
        return;
    }
    std::size_t produced = 0;
    for (auto _ : state) {
        // The reading of the file is timed too, because pdftotext's time includes its own. The
        // second clock reading comes before bytes and text are destroyed, so freeing them is not
        // counted.
        const double start = thread_cpu_seconds();
        std::string bytes = read_all(path);
        auto text = extract_pdf_text(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (!text) state.SkipWithError("no text");
        produced = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    // Size from the last iteration, to set against pdftotext's: the timings compare well only if
    // both sides yield a similar amount of text.
    state.counters["text_bytes"] = static_cast<double>(produced);
}

void pdftotext_of(benchmark::State& state, const std::string& path, const std::string& out) {
    if (path.empty()) {
        state.SkipWithError("document not available (tool or manual missing)");
        return;
    }
    for (auto _ : state) {
        double cpu = 0;
        // The child runs in "/", so path and out have to be absolute. Its CPU time includes
        // starting the process.
        if (!run_quietly({"pdftotext", "-q", "-enc", "UTF-8", path, out}, "/", &cpu)) {
            state.SkipWithError("pdftotext failed or not found");
            break;
        }
        state.SetIterationTime(cpu);
    }
    state.counters["text_bytes"] = static_cast<double>(read_all(out).size());
}

void BM_PdfTextPdfTeX(benchmark::State& state) { pdf_text_of(state, long_documents().pdftex); }
void BM_PdftotextPdfTeX(benchmark::State& state) {
    pdftotext_of(state, long_documents().pdftex, long_documents().dir.file("pdftex.txt"));
}
void BM_PdfTextLibreOffice(benchmark::State& state) {
    pdf_text_of(state, long_documents().libreoffice);
}
void BM_PdftotextLibreOffice(benchmark::State& state) {
    pdftotext_of(state, long_documents().libreoffice, long_documents().dir.file("lo.txt"));
}
void BM_PdfTextManual(benchmark::State& state) { pdf_text_of(state, long_documents().manual); }
void BM_PdftotextManual(benchmark::State& state) {
    pdftotext_of(state, long_documents().manual, long_documents().dir.file("manual.txt"));
}
void BM_PdfTextValgrind(benchmark::State& state) { pdf_text_of(state, long_documents().valgrind); }
void BM_PdftotextValgrind(benchmark::State& state) {
    pdftotext_of(state, long_documents().valgrind, long_documents().dir.file("valgrind.txt"));
}
void BM_PdfTextNettle(benchmark::State& state) { pdf_text_of(state, long_documents().nettle); }
void BM_PdftotextNettle(benchmark::State& state) {
    pdftotext_of(state, long_documents().nettle, long_documents().dir.file("nettle.txt"));
}
// UseManualTime makes the library use the seconds given to SetIterationTime, both for the result
// and for choosing the number of iterations.
BENCHMARK(BM_PdfTextPdfTeX)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdftotextPdfTeX)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdfTextLibreOffice)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdftotextLibreOffice)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdfTextManual)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdftotextManual)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdfTextValgrind)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdftotextValgrind)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdfTextNettle)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PdftotextNettle)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PdfText200Pages(benchmark::State& state) {
    const Files& f = files();
    std::size_t produced = 0;
    for (auto _ : state) {
        std::string bytes = read_all(f.pdf);
        auto text = extract_pdf_text(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!text) state.SkipWithError("no text");
        produced = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(produced);
}
BENCHMARK(BM_PdfText200Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext200Pages(benchmark::State& state) {
    const Files& f = files();
    std::string out = f.dir.file("sortie.txt");
    for (auto _ : state) {
        const char* argv[] = {"pdftotext",   "-q",        "-enc", "UTF-8",
                              f.pdf.c_str(), out.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, const_cast<char* const*>(argv),
                         environ) != 0) {
            state.SkipWithError("pdftotext not found");
            break;
        }
        int status = 0;
        // Waiting inside the loop makes the iteration last until the child has exited, which is
        // what the wall clock has to cover.
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("pdftotext failed");
    }
    state.counters["text_bytes"] = static_cast<double>(read_all(out).size());
}
// The child's time is not this process's CPU time: both sides are timed on the wall clock.
BENCHMARK(BM_Pdftotext200Pages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Docx1MBText(benchmark::State& state) {
    const Files& f = files();
    for (auto _ : state) {
        auto text = read_docx_text(f.docx);
        if (!text) state.SkipWithError("unreadable");
        std::string normalised = normalise_text(*text);
        benchmark::DoNotOptimize(normalised);
    }
    // The rate is per byte of sentence text, not per byte of the zip or of its XML.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.docx_text_bytes));
}
BENCHMARK(BM_Docx1MBText)->Unit(benchmark::kMillisecond);

}  // namespace
