#pragma once
// The update feed as the updater expects it, in the test process on 127.0.0.1: /latest.json and
// packages under /paquets/, with scripted misbehaviour (keys in tests/fakes/README.md).
#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumova::fakes {

class FakeUpdateFeed {
public:
    FakeUpdateFeed();
    ~FakeUpdateFeed();
    FakeUpdateFeed(const FakeUpdateFeed&) = delete;
    FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

    std::string base() const;  // "http://127.0.0.1:PORT"
    std::string feed_url() const { return base() + "/latest.json"; }
    std::string package_url(const std::string& name) const { return base() + "/paquets/" + name; }

    void set_feed(std::string json);
    void set_package(const std::string& name, std::string bytes);
    void set(const std::string& key, std::string value);

    // Paths asked for, in order.
    std::vector<std::string> paths() const;
    std::size_t feed_requests() const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    long get_long(const std::string& key, long fallback) const;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string feed_;
    std::map<std::string, std::string> keys_;
    std::map<std::string, std::shared_ptr<const std::string>> packages_;
    std::vector<std::string> paths_;
};

}  // namespace lumova::fakes
