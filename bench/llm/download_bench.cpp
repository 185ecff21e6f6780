// A verified download from the loopback hub against curl + sync + sha256sum of the same file.
// Size in MiB from LUMOVA_BENCH_DOWNLOAD_MIB (default 64; 1024 for the by-hand run).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fakes/hub/fake_hub.hpp"
#include "llm/download/model_files.hpp"
#include "util/encoding.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;

namespace {

// Compares download_model_file with curl, sync and sha256sum run one after the other, both
// fetching the same file from a hub on this machine. The fixture writes that file once, computing
// its digest in the same pass, and hands it to the hub; the folder also receives the downloads and
// is removed at exit. Both benchmarks delete the previous result with the clock stopped, so an
// iteration starts from nothing.
struct Fixture {
    fs::path root;
    fs::path source;
    std::string digest;
    std::uint64_t size = 0;
    lumova::fakes::FakeHub hub;
    Fixture() {
        std::string tmpl = (fs::temp_directory_path() / "lumova-bench-dl-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        const char* mib = std::getenv("LUMOVA_BENCH_DOWNLOAD_MIB");
        // The shift turns MiB into bytes: 64 << 20 = 67,108,864. The size is thus a multiple of
        // the 1 MiB block, and the loop below writes exactly that many bytes.
        size = static_cast<std::uint64_t>(mib ? std::atoll(mib) : 64) << 20;
        source = root / "source.gguf";
        std::ofstream out(source, std::ios::binary);
        lumova::util::Sha256 sha;
        std::string block(1 << 20, '\0');
        // A fixed non-zero start gives the same bytes and digest in each run of one size. Zero
        // would stay zero through the shifts and XORs below.
        std::uint64_t x = 88172645463325252ULL;
        for (std::uint64_t done = 0; done < size; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(block.data() + i, &x, 8);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            sha.update(block);
        }
        digest = sha.hex_digest();
        hub.set_file_from_disk("/m.gguf", source);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DownloadWithDigest(benchmark::State& state) {
    auto& f = fixture();
    lumova::llm::ModelFile file{"m.gguf", f.hub.base() + "/m.gguf", f.digest, f.size};
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(f.root / "dl");
        state.ResumeTiming();
        auto r = lumova::llm::download_model_file(f.root / "dl", file, nullptr);
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_CurlSyncSha256sum(benchmark::State& state) {
    auto& f = fixture();
    const std::string out = (f.root / "curl.gguf").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(out);
        state.ResumeTiming();
        // curl -s -o FILE URL && sync && sha256sum FILE
        auto a =
            lumova::util::run_process({.argv = {"curl", "-s", "-o", out, f.hub.base() + "/m.gguf"}},
                                      {}, std::chrono::minutes(30));
        // Without arguments sync flushes all file systems, so other writes pending on the machine
        // add to this time.
        auto b = lumova::util::run_process({.argv = {"sync"}}, {}, std::chrono::minutes(30));
        auto c =
            lumova::util::run_process({.argv = {"sha256sum", out}}, {}, std::chrono::minutes(30));
        // sha256sum prints 64 hex digits before the file name, and those are compared with the
        // fixture's digest.
        if (!a || !b || !c || c->out.substr(0, 64) != f.digest)
            state.SkipWithError("curl run failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

}  // namespace

// Wall clock, since much of the work is waiting for the hub, the disk or child processes.
BENCHMARK(BM_DownloadWithDigest)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlSyncSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
