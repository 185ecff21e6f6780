#pragma once
// A company site on loopback (127.0.0.1, or 127.0.0.2 as an intranet), serving scripted pages
// from a thread of the test process; every request is logged. Keys: tests/fakes/README.md.
#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumova::fakes {

struct FakePage {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";  // empty: no Content-Type header
    std::string body;
    std::string location;     // sent as Location when set
    int delay_ms = 0;         // before the answer
    std::size_t trickle = 0;  // bytes of "a" sent 64 KiB at a time (the body is ignored)
};

class FakeSite {
public:
    explicit FakeSite(std::string host = "127.0.0.1");
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://HOST:PORT"
    void page(const std::string& path, FakePage served);
    void html(const std::string& path, std::string body);
    std::vector<std::string> requests() const;  // paths, in order
    void clear_requests();

private:
    httplib::Server server_;
    std::thread thread_;
    std::string host_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, FakePage> pages_;
    std::vector<std::string> requests_;
};

}  // namespace lumova::fakes
