// A process that appends events to a queue file (and every `rewrite_every` appends rewrites it
// without its first half) until killed or done; with a size limit it runs under RLIMIT_FSIZE with
// SIGXFSZ ignored, as on a full disk.
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "telemetry/queue.hpp"

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::filesystem::path path = argv[1];
    const long first = std::atol(argv[2]), count = std::atol(argv[3]);
    const long rewrite_every = std::atol(argv[4]);
    if (argc > 5) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{static_cast<rlim_t>(std::atol(argv[5])),
                   static_cast<rlim_t>(std::atol(argv[5]))};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    const std::string pad(180, 'x');
    for (long i = first; i < first + count; ++i) {
        lumova::telemetry::append_telemetry_event(
            "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}", path);
        if (rewrite_every > 0 && (i + 1) % rewrite_every == 0) {
            auto lines = lumova::telemetry::read_queue_lines(path);
            lines.erase(lines.begin(), lines.begin() + lines.size() / 2);
            lumova::telemetry::rewrite_queue(path, lines);
        }
    }
    return 0;
}
