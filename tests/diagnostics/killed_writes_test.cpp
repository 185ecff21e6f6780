// Writers of diagnostics.json and of the telemetry queue killed in the middle of a write: the
// next process's first load finds the file whole and leaves no temporary behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "diagnostics/diagnostics.hpp"
#include "telemetry/queue.hpp"
#include "util/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumova;

std::size_t temporaries(const fs::path& file) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
        if (util::write_temporary_target(e.path().filename().string()) == file.filename().string())
            ++n;
    return n;
}

diagnostics::DiagnosticsState big_state() {
    diagnostics::DiagnosticsState st;
    for (int i = 0; i < 3000; ++i) st.seen["code:" + std::to_string(i)] = {1, 2, 3, 4, 5, 6};
    st.empty_run = 2;
    return st;
}

std::vector<std::string> big_queue() {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i)
        lines.push_back(R"({"n":"jour_actif","p":{"i":)" + std::to_string(i) + R"(},"t":1,"x":")" +
                        std::string(150, 'x') + "\"}");
    return lines;
}

struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> write;  // one whole write
    std::function<void(const fs::path& dir)> load;   // the next process's first load, checked
};

TEST(KilledWrites, TheFirstLoadFindsTheFileWholeAndNoTemporary) {
    const Case cases[] = {
        {"diagnostics.json",
         [](const fs::path& dir) { diagnostics::save_diagnostics_state(dir, big_state()); },
         [](const fs::path& dir) {
             EXPECT_EQ(diagnostics::load_diagnostics_state(dir), big_state());
         }},
        {telemetry::queue_file_name,
         [](const fs::path& dir) {
             telemetry::rewrite_queue(dir / telemetry::queue_file_name, big_queue());
         },
         [](const fs::path& dir) {
             EXPECT_EQ(telemetry::read_queue_lines(dir / telemetry::queue_file_name), big_queue());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/lumova-killed-XXXXXX";
        const fs::path dir = ::mkdtemp(tmpl);
        const fs::path file = dir / c.name;
        // Children that write in a loop, each killed as soon as a temporary shows after a first
        // whole write, until a kill leaves one (a write may have renamed it in between).
        auto done = [&] { return fs::exists(file) && temporaries(file) > 0; };
        for (int attempt = 0; attempt < 500 && !done(); ++attempt) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (;;) c.write(dir);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done() && std::chrono::steady_clock::now() < deadline) {
            }
            ::kill(child, SIGKILL);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status));
        }
        ASSERT_TRUE(done()) << "no kill landed during a write";
        // This process has neither loaded nor written the file: its load is the first.
        c.load(dir);
        EXPECT_EQ(temporaries(file), 0u);
        fs::remove_all(dir);
    }
}

}  // namespace
