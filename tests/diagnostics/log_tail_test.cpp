// The log tail of a report equals the plain reading (decode the whole tail, split, drop the line
// the cut split, keep the newest lines) for logs of every shape around the cut.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "diagnostics/diagnostics.hpp"
#include "util/text.hpp"

namespace {

using namespace lumova;
namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();
        out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// The reading as first written: the whole tail decoded, then cut into lines.
std::string plain_tail(const std::string& file, std::size_t tail, std::size_t max_lines) {
    const std::string bytes = file.size() >= tail ? file.substr(file.size() - tail) : file;
    auto lines = split(util::decode_utf8_lossy(bytes));
    if (file.size() > tail && !lines.empty()) lines.erase(lines.begin());
    if (lines.size() > max_lines)
        lines.erase(lines.begin(), lines.end() - static_cast<long>(max_lines));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

TEST(LogTail, EqualsThePlainReadingAroundTheCut) {
    char tmpl[] = "/tmp/lumova-log-tail-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    constexpr std::size_t tail = 64;
    diagnostics::Limits limits = diagnostics::limits();
    const diagnostics::Limits saved = limits;
    limits.log_tail_bytes = tail;
    diagnostics::set_limits(limits);
    // Pieces that matter at a cut or a line end: line feeds, CR LF, lone CR, multi-byte
    // characters, truncated and stray sequences.
    const std::vector<std::string> pieces = {"a",    "mot ", "\n",       "\r\n", "\r",   "é", "😀",
                                             "\xE2", "\x80", "\xF0\x9F", "\xFF", "\n\n", "…"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 400; ++round) {
        std::string file;
        const std::size_t target = random() % (3 * tail);
        while (file.size() < target) file += pieces[random() % pieces.size()];
        std::ofstream(dir / "lumova.log", std::ios::binary | std::ios::trunc) << file;
        for (std::size_t max_lines : {1u, 3u, 300u})
            ASSERT_EQ(diagnostics::read_log_tail(dir, "lumova.log", max_lines),
                      plain_tail(file, tail, max_lines))
                << "round " << round << ", " << file.size() << " bytes, " << max_lines;
    }
    // The exact limit is not a cut: its first line stays.
    std::ofstream(dir / "lumova.log", std::ios::binary | std::ios::trunc)
        << std::string(tail - 1, 'x') << '\n';
    EXPECT_EQ(diagnostics::read_log_tail(dir, "lumova.log", 300), std::string(tail - 1, 'x'));
    EXPECT_EQ(diagnostics::read_log_tail(dir, "absent.log", 300), "");
    EXPECT_EQ(diagnostics::read_log_tail(std::nullopt, "lumova.log", 300), "");
    diagnostics::set_limits(saved);
    fs::remove_all(dir);
}

}  // namespace
