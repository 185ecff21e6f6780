#pragma once
// A server on 127.0.0.1 whose answers are data: a status, then a body of any size (or without
// end), compressed or not, announced or not, sent at any pace. One request per connection, read
// whole, then the answer, then the connection closes. Keys: tests/fakes/README.md.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumova::fakes {

struct HostileAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  // more header lines
    std::string head;              // the body's first bytes
    std::string fill = "a";        // then this text repeated…
    std::uint64_t fill_bytes = 0;  // …over this many bytes
    bool endless = false;          // …or without end (until the client goes)
    std::string tail;              // the body's last bytes (never reached when endless)
    bool gzip = false;             // Content-Encoding: gzip, compressed as it goes
    std::optional<std::uint64_t> length;  // a Content-Length as given; none: ends with the close
    std::size_t piece_bytes = 64 * 1024;  // body bytes (before compression) per write
    int pace_ms = 0;                      // before each piece after the first: a slow drip
};

// What a bounded client may grow by while a server sends it too much: well above every body and
// line limit, far below what keeping the answer would take. Under AddressSanitizer the resident
// size also counts its quarantine of freed memory (256 MiB by default) and the shadow of all that
// passed through (a client reading 64 MiB grows by about 500 MiB there): only keeping an answer
// of 1 GiB still shows.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::uint64_t bounded_growth = 768ull << 20;
#else
inline constexpr std::uint64_t bounded_growth = 48ull << 20;
#endif

// The peak resident memory the process reaches from `start()` on, over what it held then.
class PeakMemory {
public:
    void start();
    std::uint64_t growth() const;

private:
    std::uint64_t start_rss_ = 0;
};

class HostileServer {
public:
    HostileServer();
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT"
    // What a path (without its query) answers; a path without an answer gets 404 "{}".
    void answer(const std::string& path, HostileAnswer served);
    std::vector<std::string> requests() const;  // "METHOD /path", in order
    // Connections whose answer is still being sent.
    int busy() const { return busy_.load(); }

private:
    void accept_loop();
    void serve(int fd);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> busy_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, HostileAnswer> answers_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
};

}  // namespace lumova::fakes
