// Reading speed of documents: the PDF text layer against the system's pdftotext on the same
// file (compare the two timings), and a Word document holding 1 MB of text.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "extract/fixtures.hpp"
#include "extract/markup.hpp"
#include "extract/office.hpp"
#include "extract/pdf.hpp"

extern char** environ;

namespace {

using namespace lumova::extract;

const std::string kWords[] = {"le",    "devis",  "de",        "la",   "cuisine", "comprend",
                              "une",   "pose",   "complète",  "des",  "meubles", "hauts",
                              "et",    "bas",    "avec",      "plan", "travail", "en",
                              "chêne", "massif", "livraison", "sous", "trois",   "semaines"};

std::string sentence(std::size_t seed, std::size_t words) {
    std::string line;
    for (std::size_t w = 0; w < words; ++w) {
        if (w > 0) line.push_back(' ');
        line += kWords[(seed * 7 + w * 13) % std::size(kWords)];
    }
    return line;
}

struct Files {
    testing::TempDir dir;
    std::string pdf = dir.file("rapport.pdf");
    std::string docx = dir.file("rapport.docx");
    std::size_t docx_text_bytes = 0;

    Files() {
        std::vector<testing::PdfPage> pages(200);
        for (std::size_t p = 0; p < pages.size(); ++p)
            for (std::size_t l = 0; l < 45; ++l) pages[p].lines.push_back(sentence(p * 45 + l, 12));
        testing::write_pdf(pdf, pages);

        std::string body;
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

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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
BENCHMARK(BM_PdfText200Pages)->Unit(benchmark::kMillisecond);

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
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("pdftotext failed");
    }
    state.counters["text_bytes"] = static_cast<double>(read_all(out).size());
}
BENCHMARK(BM_Pdftotext200Pages)->Unit(benchmark::kMillisecond);

void BM_Docx1MBText(benchmark::State& state) {
    const Files& f = files();
    for (auto _ : state) {
        auto text = read_docx_text(f.docx);
        if (!text) state.SkipWithError("unreadable");
        std::string normalised = normalise_text(*text);
        benchmark::DoNotOptimize(normalised);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.docx_text_bytes));
}
BENCHMARK(BM_Docx1MBText)->Unit(benchmark::kMillisecond);

}  // namespace
