// Runs one download under a file-size limit (SIGXFSZ ignored, so writes fail with EFBIG) and
// prints its outcome: "ok" or the error text. Arguments: dir url size sha256 limit.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "llm/download/model_files.hpp"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{std::stoull(argv[5]), std::stoull(argv[5])};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    lumova::llm::ModelFile file{"m.gguf", argv[2], argv[4], std::stoull(argv[3])};
    auto r = lumova::llm::download_model_file(argv[1], file, nullptr);
    std::printf("%s", r ? "ok" : r.error().c_str());
    return 0;
}
