// Launches the server from a thread that ends at once, prints the child's pid, then waits to be
// killed (at most 60 s). Argument: the model path.
#include <cstdio>
#include <thread>

#include "llm/server/server.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::optional<lumova::llm::ServerProcess> server;
    std::thread([&] {
        auto s = lumova::llm::launch_server(argv[1], std::nullopt);
        if (s) server = std::move(*s);
    }).join();
    if (!server) return 3;
    std::printf("%d\n", server->child.pid());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
