/*
 * Serves awkward HTTP answers over raw loopback sockets and measures how much the memory of the
 * process grew meanwhile. The acceptor thread gives each connection a thread running serve, which
 * reads the request, copies the answer registered for its path, and sends it piece by piece from
 * BodySource, through Gzip if asked. Waits check stop_ at short intervals, so the destructor can
 * join the threads. The mutex guards answers, recorded requests and the thread list.
 */
#include "fakes/hostile/hostile_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace lumova::fakes {

namespace {

using Clock = std::chrono::steady_clock;

// An endless answer still ends here, so a client that never stops cannot hold a test for ever.
constexpr std::uint64_t endless_cap_bytes = 4ull << 30;
constexpr std::size_t max_request_head = 64 * 1024;
constexpr auto request_read_limit = std::chrono::seconds(10);

// A line such as "VmRSS:   1234 kB" gives 1234, since stoull skips the leading blanks and stops at
// the unit. A missing field gives 0.
std::uint64_t status_kib(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1));
    return 0;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The body as a sequence: head, the fill, tail, cut into pieces.
class BodySource {
public:
    explicit BodySource(const HostileAnswer& a) : a_(a) {}
    bool done() const { return phase_ == 3; }
    // Fills one piece, crossing from one part to the next as needed. With head "ab", fill "xy" for
    // 3 bytes, tail "z" and pieces of 4, the calls give "abxy" and "xz". phase_ goes 0 head, 1
    // fill, 2 tail, 3 done, and at_ is the position in the current part.
    std::string next() {
        std::string out;
        // At least 1, since a size of 0 would return empty pieces without ever reaching done().
        const std::size_t want = std::max<std::size_t>(a_.piece_bytes, 1);
        while (out.size() < want && phase_ < 3) {
            if (phase_ == 0) {
                std::size_t n = std::min(want - out.size(), a_.head.size() - at_);
                out.append(a_.head, at_, n);
                at_ += n;
                if (at_ == a_.head.size()) phase_ = 1, at_ = 0;
            } else if (phase_ == 1) {
                std::uint64_t total = a_.endless ? endless_cap_bytes : a_.fill_bytes;
                std::uint64_t n = std::min<std::uint64_t>(want - out.size(), total - at_);
                // An empty fill becomes "a", which also keeps the modulo below from dividing by
                // zero.
                const std::string& f = a_.fill.empty() ? std::string(1, 'a') : a_.fill;
                for (std::uint64_t i = 0; i < n; ++i) out += f[(at_ + i) % f.size()];
                at_ += n;
                // An endless body ends at its cap and skips the tail.
                if (at_ == total) phase_ = a_.endless ? 3 : 2, at_ = 0;
            } else {
                std::size_t n = std::min(want - out.size(), a_.tail.size() - at_);
                out.append(a_.tail, at_, n);
                at_ += n;
                if (at_ == a_.tail.size()) phase_ = 3;
            }
        }
        return out;
    }

private:
    // A reference, so the answer must outlive this object; serve keeps both as locals in that
    // order.
    const HostileAnswer& a_;
    int phase_ = 0;
    std::uint64_t at_ = 0;
};

class Gzip {
public:
    Gzip() {
        // Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one.
        if (deflateInit2(&zs_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
    }
    ~Gzip() { deflateEnd(&zs_); }
    // Flushed each time, so a slow drip reaches the client piece by piece.
    std::string push(const std::string& in, bool last) {
        std::string out;
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs_.avail_in = static_cast<uInt>(in.size());
        char buf[16384];
        int rc;
        // A full buffer means more output may be pending; the last piece also runs on until the
        // gzip trailer is written.
        do {
            zs_.next_out = reinterpret_cast<Bytef*>(buf);
            zs_.avail_out = sizeof buf;
            rc = deflate(&zs_, last ? Z_FINISH : Z_SYNC_FLUSH);
            out.append(buf, sizeof buf - zs_.avail_out);
        } while (zs_.avail_out == 0 || (last && rc != Z_STREAM_END));
        return out;
    }

private:
    z_stream zs_{};
};

}  // namespace

void PeakMemory::start() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    start_rss_ = status_kib("VmRSS") * 1024;
}

// Covers the whole process, server threads included. A start of 100 MiB and a peak of 130 MiB give
// 30 MiB; a peak at or below the start gives 0, not an unsigned wraparound.
std::uint64_t PeakMemory::growth() const {
    std::uint64_t peak = status_kib("VmHWM") * 1024;
    return peak > start_rss_ ? peak - start_rss_ : 0;
}

HostileServer::HostileServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("hostile server: no loopback port");
    // The bind asked for port 0, so the port the system chose has to be read back.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HostileServer::~HostileServer() {
    // The acceptor is joined first, so no connection thread can be added after the list is taken.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        // The threads are joined outside the lock because serve takes the same mutex and would
        // otherwise never finish.
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
}

std::string HostileServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces an earlier answer for the path; a reply already under way keeps its copy.
void HostileServer::answer(const std::string& path, HostileAnswer served) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(served);
}

std::vector<std::string> HostileServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HostileServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++busy_;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
            --busy_;
        });
    }
}

void HostileServer::serve(int fd) {
    // Counts from the start of the connection and limits waits for reading only, including the
    // final drain; a slow reader of the answer is not timed out.
    const auto deadline = Clock::now() + request_read_limit;
    // Waits until the socket can be read (or written) or the server stops.
    auto wait = [&](short events) {
        while (!stop_) {
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, 50);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
            if (events == POLLIN && Clock::now() > deadline) return false;
        }
        return false;
    };
    auto send_all = [&](std::string_view data) {
        while (!data.empty()) {
            if (!wait(POLLOUT)) return false;
            // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end
            // the test process. MSG_DONTWAIT keeps the waiting in poll, where stop_ is checked.
            ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) return false;  // the client went away
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };

    std::string in;
    std::size_t head_end;
    char buf[16384];
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        if (in.size() > max_request_head || !wait(POLLIN)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        in.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = in.substr(0, head_end);
    std::string method = head.substr(0, head.find(' '));
    // "GET /a?b=1 HTTP/1.1" gives the method GET and the path /a, the key looked up in answers_.
    std::string path = head.substr(method.size() + 1);
    path = path.substr(0, path.find(' '));
    path = path.substr(0, path.find('?'));
    std::uint64_t body_length = 0;
    bool expect_continue = false;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
        std::size_t end = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, end == std::string::npos ? end : end - at - 2);
        at = end;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (name == "content-length") body_length = std::stoull(value);
        if (name == "expect" && lower(value) == "100-continue") expect_continue = true;
    }
    // A client that sent this header may hold its body back until the 100 arrives.
    if (expect_continue && !send_all("HTTP/1.1 100 Continue\r\n\r\n")) return;
    // Body bytes that came with the head: 120 read with head_end at 96 leaves 20 after the 4-byte
    // separator.
    std::uint64_t have = in.size() - head_end - 4;
    while (have < body_length) {
        if (!wait(POLLIN)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        have += static_cast<std::uint64_t>(n);
    }

    HostileAnswer a;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(method + " " + path);
        auto it = answers_.find(path);
        if (it == answers_.end()) {
            a.status = 404;
            a.head = "{}";
        } else {
            a = it->second;
        }
    }
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) +
                        (a.status < 300 ? " OK" : " Refused") + "\r\nConnection: close\r\n";
    if (!a.content_type.empty()) reply += "Content-Type: " + a.content_type + "\r\n";
    if (a.gzip) reply += "Content-Encoding: gzip\r\n";
    for (const auto& [name, value] : a.headers) reply += name + ": " + value + "\r\n";
    // Sent as given and not compared with the body, so it can promise more or less than follows.
    // Without it, the close of the connection marks the end.
    if (a.length) reply += "Content-Length: " + std::to_string(*a.length) + "\r\n";
    reply += "\r\n";
    if (!send_all(reply)) return;

    BodySource body(a);
    std::optional<Gzip> gzip;
    if (a.gzip) gzip.emplace();
    bool first = true;
    while (!stop_) {
        if (!first && a.pace_ms > 0) {
            auto until = Clock::now() + std::chrono::milliseconds(a.pace_ms);
            while (!stop_ && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        first = false;
        std::string piece = body.next();
        // Read after next(), which moves the phase; gzip needs it to finish the stream with this
        // piece.
        bool last = body.done();
        if (gzip) piece = gzip->push(piece, last);
        if (!piece.empty() && !send_all(piece)) return;
        if (last) break;
    }
    ::shutdown(fd, SHUT_WR);
    // The client reads to the end and closes; its close (or the server's stop) ends this.
    while (wait(POLLIN) && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

}  // namespace lumova::fakes
