#pragma once
// The cloud service as the program expects it, on 127.0.0.1 and a free port, serving from a
// thread of the test process. Behaviour is scripted through string keys (tests/fakes/README.md);
// every request is recorded. Each group of routes lives in its own file and is installed by the
// constructor, since cpp-httplib takes no new routes once it serves.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumova::fakes {

struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    std::string query;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string header(const std::string& name) const;
};

class FakeCloud {
public:
    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT"

    void set(const std::string& key, std::string value);
    void unset(const std::string& key);
    std::optional<std::string> get(const std::string& key) const;
    int get_int(const std::string& key, int fallback) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t count(const std::string& path) const;
    void clear_requests();

    // Stops serving (later connections are refused); the port stays known.
    void stop();

    // For route files: record the request, then apply the common "delay_ms" keys.
    void record(const httplib::Request& req);
    httplib::Server& server() { return server_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> keys_;
    std::vector<RecordedRequest> requests_;
};

// Route groups, one file each.
void install_health_routes(FakeCloud& cloud);
void install_chat_routes(FakeCloud& cloud);
void install_audio_routes(FakeCloud& cloud);
void install_account_routes(FakeCloud& cloud);
void install_telemetry_routes(FakeCloud& cloud);

}  // namespace lumova::fakes
