#include "extract/pdf_bounded.hpp"

#include <poppler/cpp/poppler-document.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "extract/pdf.hpp"
#include "util/child_role.hpp"

namespace lumova::extract {
namespace {

using documents::Bytes;
using documents::ReadFailure;

constexpr std::string_view role = "lire-pdf";
// The child's code when the processor-time bound ended its work.
constexpr int bound_reached = 3;

std::mutex bound_mutex;
PdfWorkBound bound_slot;

// The child's answer on its standard output: 'T' and the text; 'S' and each page as its length
// (8 bytes, little-endian) and its bytes; 'F' and the failure's title, a NUL, its detail.
void put_length(std::string& out, std::uint64_t n) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

std::optional<std::uint64_t> take_length(std::string_view& in) {
    if (in.size() < 8) return std::nullopt;
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= std::uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return n;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::optional<rlim_t> number(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<rlim_t>(std::strtoull(text.c_str(), nullptr, 10));
}

void on_cpu_limit(int) { _exit(bound_reached); }

// The processor-time soft limit, under the hard one that the start set.
bool limit_cpu(rlim_t seconds) {
    rlimit now{};
    if (::getrlimit(RLIMIT_CPU, &now) != 0) return false;
    now.rlim_cur = std::min(seconds, now.rlim_max);
    return ::setrlimit(RLIMIT_CPU, &now) == 0;
}

// The child: path, base seconds, milliseconds per page, most seconds; the file's bytes on its
// standard input.
int reader_work(const std::vector<std::string>& args);

// The child: path, base seconds, milliseconds per page, most seconds, address-space growth in
// bytes; the file's bytes on its standard input. Out of memory, it answers 'M'.
int reader_main(const std::vector<std::string>& args) {
    try {
        return reader_work(args);
    } catch (const std::bad_alloc&) {
        return write_all(STDOUT_FILENO, "M") ? 0 : 2;
    }
}

int reader_work(const std::vector<std::string>& args) {
    if (args.size() != 5) return 2;
    const auto base = number(args[1]), per_page = number(args[2]), most = number(args[3]),
               memory = number(args[4]);
    if (!base || !per_page || !most || !memory) return 2;
    ::signal(SIGXCPU, on_cpu_limit);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Past the hard limit the kernel kills the child outright.
    rlimit cpu{};
    if (::getrlimit(RLIMIT_CPU, &cpu) != 0) return 2;
    cpu.rlim_max = std::min<rlim_t>(cpu.rlim_max, *most + 1);
    cpu.rlim_cur = std::min<rlim_t>(cpu.rlim_max, std::min(*base, *most));
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return 2;
    if (!util::limit_address_space_growth(static_cast<std::uint64_t>(*memory))) return 2;

    std::optional<std::string> bytes = read_all(STDIN_FILENO);
    if (!bytes) return 2;
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size());
    // The bound grows with the pages, counted when the reader loads the document.
    std::uint64_t pages = 0;
    if (!bytes->empty() && bytes->size() <= static_cast<std::size_t>(INT_MAX)) {
        quiet_pdf_reader();
        std::unique_ptr<poppler::document> doc(
            poppler::document::load_from_raw_data(bytes->data(), static_cast<int>(bytes->size())));
        if (doc) pages = static_cast<std::uint64_t>(std::max(doc->pages(), 0));
    }
    const std::uint64_t grown = *base + (pages * *per_page + 999) / 1000;
    if (!limit_cpu(static_cast<rlim_t>(std::min<std::uint64_t>(grown, *most)))) return 2;

    std::string out;
    if (auto text = extract_pdf_text(view)) {
        out.reserve(text->size() + 1);
        out.push_back('T');
        out += *text;
    } else {
        bytes.reset();
        auto scan = extract_pdf_scanned_images(args[0]);
        if (scan) {
            out.push_back('S');
            for (const Bytes& page : *scan) {
                put_length(out, page.size());
                out.append(reinterpret_cast<const char*>(page.data()), page.size());
            }
        } else {
            // French, as made here: this process never chose another language. The parent
            // makes the failure again in its own.
            out = "F" + scan.error().title + '\0' + scan.error().detail;
        }
    }
    return write_all(STDOUT_FILENO, out) ? 0 : 2;
}

[[maybe_unused]] const bool registered = util::register_child_role(role, reader_main);

}  // namespace

void set_pdf_work_bound(const PdfWorkBound& bound) {
    std::lock_guard lock(bound_mutex);
    bound_slot = bound;
}

PdfWorkBound pdf_work_bound() {
    std::lock_guard lock(bound_mutex);
    return bound_slot;
}

std::expected<PdfContent, std::optional<ReadFailure>> read_pdf_bounded(const std::string& path,
                                                                       std::string_view bytes) {
    const PdfWorkBound bound = pdf_work_bound();
    util::Command cmd = util::child_role_command(
        role, {path, std::to_string(bound.base.count()), std::to_string(bound.per_page.count()),
               std::to_string(bound.most.count()), std::to_string(bound.memory)});
    cmd.kill_with_parent = true;
    auto run = util::run_process(std::move(cmd), bytes, bound.wall);
    if (!run) return std::unexpected(std::nullopt);
    // The soft limit ends the child with its code; past the hard one the kernel kills it.
    if (run->timed_out || run->status == bound_reached || run->status == 128 + SIGXCPU ||
        run->status == 128 + SIGKILL)
        return std::unexpected(documents::over_bound_failure(documents::OverBound::Work));
    if (run->status != 0 || run->out.empty()) return std::unexpected(std::nullopt);
    std::string& out = run->out;
    const char kind = out.front();
    if (kind == 'M')
        return std::unexpected(documents::over_bound_failure(documents::OverBound::Memory));
    if (kind == 'T') {
        out.erase(0, 1);
        return PdfContent{std::move(out)};
    }
    std::string_view rest = std::string_view(out).substr(1);
    if (kind == 'F') {
        const auto nul = rest.find('\0');
        if (nul == std::string_view::npos) return std::unexpected(std::nullopt);
        return std::unexpected(documents::read_failure(rest.substr(0, nul), rest.substr(nul + 1)));
    }
    if (kind != 'S') return std::unexpected(std::nullopt);
    std::vector<Bytes> pages;
    while (!rest.empty()) {
        const auto n = take_length(rest);
        if (!n || *n > rest.size()) return std::unexpected(std::nullopt);
        pages.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(*n));
        rest.remove_prefix(static_cast<std::size_t>(*n));
    }
    if (pages.empty()) return std::unexpected(std::nullopt);
    return PdfContent{std::move(pages)};
}

}  // namespace lumova::extract
