// Cutting long texts, reading a long PDF against pdftotext, describing and placing a full entry,
// and writing a large result.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "documents_reading/inputs.hpp"
#include "docx/docx.hpp"
#include "extract/fixtures.hpp"
#include "inputs/read.hpp"
#include "inputs/store.hpp"
#include "media/picture.hpp"
#include "parts/split.hpp"
#include "util/allocator.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

// About 1 MB of French: paragraphs of sentences, and one paragraph of 60,000 characters
// without a sentence end.
std::string french_text(std::size_t bytes) {
    // Ends with a space, so that the eight copies in a paragraph stay separate sentences.
    const std::string sentence =
        "Le comité a examiné la proposition de budget pour l'année prochaine et a décidé de "
        "reporter sa décision à la séance suivante. ";
    std::string out;
    bool long_paragraph = false;
    while (out.size() < bytes) {
        for (int i = 0; i < 8; ++i) out += sentence;
        out += "\n\n";
        // Adds the long paragraph once, at the first check past half the size. Any size above 0
        // gets it, since the loop cannot end before the text has passed the half; a size of 0
        // gives an empty string.
        if (!long_paragraph && out.size() > bytes / 2) {
            std::string para;
            while (para.size() < 60000) para += "sans fin de phrase ";
            out += para + "\n\n";
            long_paragraph = true;
        }
    }
    return out;
}

void BM_SplitIntoParts(benchmark::State& state) {
    // Static, so the text is built once and shared by the three budgets and by the repeated calls
    // the library makes to find an iteration count.
    static const std::string text = french_text(1 << 20);
    const auto budget = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(parts::split_into_parts(text, budget));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_SplitIntoParts)->Arg(2846)->Arg(3000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_ScalarCount(benchmark::State& state) {
    static const std::string text = french_text(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(util::scalar_count(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_ScalarCount)->Unit(benchmark::kMillisecond);

void BM_SplitLarge(benchmark::State& state) {
    // The argument is in MiB: 50 << 20 asks for 52,428,800 bytes. The text depends on the
    // argument, so it is built anew in each call.
    const std::string text = french_text(std::size_t(state.range(0)) << 20);
    for (auto _ : state) benchmark::DoNotOptimize(parts::split_into_parts(text, 3000));
    state.SetBytesProcessed(state.iterations() * text.size());
}
// A fixed iteration count spares the trial calls that would rebuild up to 50 MiB of text each
// time.
BENCHMARK(BM_SplitLarge)->Arg(1)->Arg(8)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

// Builds one folder for the benchmarks below: a 200-page PDF, read on its own, and an entry of 16
// texts and 4 pictures that is read once into files. The order in the constructor matters, since
// reading the entry needs its files on disk.
struct Files {
    Files() {
        // As the program does first of all.
        util::tune_allocator();
        // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not the path's
        // own string.
        std::string t = (fs::temp_directory_path() / "lumova-bench-XXXXXX").string();
        root = ::mkdtemp(t.data());
        std::vector<extract::testing::PdfPage> pages;
        const std::string line = "Le comité a examiné la proposition de budget pour l'année.";
        for (int p = 0; p < 200; ++p) {
            extract::testing::PdfPage page;
            for (int l = 0; l < 40; ++l) page.lines.push_back(line);
            pages.push_back(page);
        }
        pdf = (root / "rapport.pdf").string();
        extract::testing::write_pdf(pdf, pages);
        const std::string mb = french_text(1 << 20);
        for (int i = 0; i < 16; ++i) {
            const auto p = root / ("t" + std::to_string(i) + ".txt");
            // The temporary stream is closed at the end of the statement, so the text is on disk
            // in full before the entry is read. The pictures below rely on the same.
            std::ofstream(p) << mb;
            entry.push_back(p.string());
        }
        // Three bytes a pixel, 800 * 600 * 3 = 1,440,000, all of the value 100. The picture is
        // encoded once, and the four files hold the same bytes under different names.
        media::Picture pic{800, 600, documents::Bytes(800 * 600 * 3, 100)};
        const auto jpeg = media::encode_jpeg(pic, 90);
        for (int i = 0; i < 4; ++i) {
            const auto p = root / ("p" + std::to_string(i) + ".jpg");
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
            entry.push_back(p.string());
        }
        files = inputs::read_file_content(entry);
    }
    ~Files() { fs::remove_all(root); }
    fs::path root;
    std::string pdf;
    std::vector<std::string> entry;
    std::vector<documents::CapturedFile> files;
};
// Made on the first call, which also runs tune_allocator; a benchmark that never calls files()
// does not trigger it from here.
Files& files() {
    static Files f;
    return f;
}

void BM_ReadPdf(benchmark::State& state) {
    const auto& pdf = files().pdf;
    for (auto _ : state) benchmark::DoNotOptimize(inputs::read_file_content({pdf}));
}
BENCHMARK(BM_ReadPdf)->Unit(benchmark::kMillisecond);

// std::system goes through a shell, hence the quotes around the path. The text goes to /dev/null,
// so writing it to disk adds nothing.
void BM_Pdftotext(benchmark::State& state) {
    const std::string cmd = "pdftotext -q '" + files().pdf + "' /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond);

// Describes the same files in each iteration, so the pictures are new at most the first time; the
// next benchmark changes them between iterations.
void BM_DescribeFiles(benchmark::State& state) {
    const auto& f = files().files;
    for (auto _ : state)
        benchmark::DoNotOptimize(inputs::describe_files(f, inputs::EntrySource::Selection));
}
BENCHMARK(BM_DescribeFiles)->Unit(benchmark::kMillisecond);

// The same entry with four pictures never described before: their thumbnails are made.
void BM_DescribeFilesNewPictures(benchmark::State& state) {
    // A copy, because the loop replaces the pictures' bytes and the other benchmarks share the
    // original.
    auto f = files().files;
    std::uint8_t shade = 0;
    for (auto _ : state) {
        // Filling and encoding the new pictures happens with the clock stopped, so only the
        // description is measured.
        state.PauseTiming();
        for (auto& file : f)
            if (auto* c = std::get_if<documents::FileContent>(&file.content))
                if (auto* i = std::get_if<documents::Image>(c)) {
                    // ++shade gives the four pictures of an iteration different greys, 1 to 4 in
                    // the first, so that they differ from one another as well as from the previous
                    // round.
                    media::Picture pic{800, 600, documents::Bytes(800 * 600 * 3, ++shade)};
                    i->jpeg = *media::encode_jpeg(pic, 90);
                }
        state.ResumeTiming();
        benchmark::DoNotOptimize(inputs::describe_files(f, inputs::EntrySource::Selection));
    }
}
BENCHMARK(BM_DescribeFilesNewPictures)->Unit(benchmark::kMillisecond);

// The word count of the entry's texts alone, against one pass that only counts characters.
void BM_CountEntryWords(benchmark::State& state) {
    // Only files read as a Document are counted; the nested tests pass over the pictures and
    // anything without content.
    const auto& f = files().files;
    for (auto _ : state)
        for (const auto& file : f)
            if (const auto* c = file.file_content())
                if (auto* d = std::get_if<documents::Document>(c))
                    benchmark::DoNotOptimize(util::count_words(d->text));
}
BENCHMARK(BM_CountEntryWords)->Unit(benchmark::kMillisecond);

void BM_FilesPlacement(benchmark::State& state) {
    // Built once: the call takes the entry as the wiring holds it, not a fresh copy.
    static const std::optional<std::vector<documents::CapturedFile>> f = files().files;
    skills::Request r;
    r.entry = true;
    r.skill = "resumer";
    settings::Settings s;
    for (auto _ : state)
        benchmark::DoNotOptimize(documents::place_files(
            f, r, s, documents::PlacementMachine{llm::EnginePhase::Ready, 16, false}));
}
BENCHMARK(BM_FilesPlacement)->Unit(benchmark::kMillisecond);

void BM_WriteDocx(benchmark::State& state) {
    std::string md = french_text(1 << 20);
    // Adds a table after the long text, with a right-aligned column and 500 rows holding bold
    // cells, so that the writer handles more than plain paragraphs.
    md += "\n\n| Poste | Montant | Note |\n|---|---:|---|\n";
    for (int i = 0; i < 500; ++i) md += "| ligne " + std::to_string(i) + " | **42 €** | ok |\n";
    int n = 0;
    for (auto _ : state) {
        // The counter gives each iteration a new name, and the file is removed with the clock
        // stopped, so a write does not replace an existing file and the folder does not fill up.
        const auto p = files().root / ("r" + std::to_string(n++) + ".docx");
        benchmark::DoNotOptimize(docx::write_docx(p, md));
        state.PauseTiming();
        fs::remove(p);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteDocx)->Unit(benchmark::kMillisecond);

}  // namespace
