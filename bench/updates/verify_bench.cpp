// Verifying a 200 MB package, beside minisign -Vm on the same file and signature.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "fakes/update_feed/signing.hpp"
#include "shell/updater.hpp"
#include "util/encoding.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

struct Fixture {
    fs::path dir, file, sig_file;
    fakes::SigningKey key;
    std::string signature;
    // The order matters: the package must be complete before it is signed, and the key must exist
    // before the signature. The inner block closes the stream, which flushes the last buffered
    // bytes before sign_package gets the file.
    Fixture() {
        char tmpl[] = "/tmp/lumova-verify-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir / "paquet.deb";
        {
            std::ofstream out(file, std::ios::binary);
            std::string block(1 << 20, '\0');
            // Gives a pattern that repeats every 256 bytes; index 9 gives 279, stored as 23.
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
            // 200 blocks of 1 MiB, or 209,715,200 bytes.
            for (int i = 0; i < 200; ++i) out.write(block.data(), block.size());
        }
        key = fakes::make_signing_key(dir, "cle");
        signature = fakes::sign_package(key, file, "lumova 1.4.0 deb");
        sig_file = dir / "paquet.deb.minisig";
        // The other verifier takes the decoded signature as a file; the temporary stream closes at
        // the end of this statement.
        std::ofstream(sig_file, std::ios::binary) << util::base64_decode(signature).value();
    }
    ~Fixture() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use and shared, so both benchmarks check the same bytes and the writing and
// signing stay outside their timed loops.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VerifyPackage200MB(benchmark::State& state) {
    auto& f = fixture();
    auto key = shell::updater::parse_public_key(f.key.pubkey_base64).value();
    for (auto _ : state) {
        auto ok = shell::updater::verify_package(f.file, f.signature, key, "lumova 1.4.0 deb");
        if (!ok) state.SkipWithError("refused");
    }
}
BENCHMARK(BM_VerifyPackage200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MinisignVerify200MB(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        if (!fakes::minisign_verifies(f.key, f.file, f.sig_file)) state.SkipWithError("refused");
    }
}
BENCHMARK(BM_MinisignVerify200MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
