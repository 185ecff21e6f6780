#pragma once
// The public model hub as the download expects it, in the test process on 127.0.0.1: files
// served with ranges, validators (ETag, Last-Modified) and If-Range, and scripted misbehaviour
// (tests/fakes/README.md). Every Range and If-Range header is recorded. The TLS form serves with a
// self-signed certificate made at start, to be refused.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumova::fakes {

class FakeHub {
public:
    explicit FakeHub(bool tls = false);
    ~FakeHub();
    FakeHub(const FakeHub&) = delete;
    FakeHub& operator=(const FakeHub&) = delete;

    int port() const { return port_; }
    std::string base() const;  // "http://127.0.0.1:PORT" (https for the TLS form)
    // Serves the bytes, or a file of the disk, at this path (e.g. "/org/model.gguf"). Each call
    // is a new version of the file: a new ETag and a later Last-Modified.
    void set_file(const std::string& path, std::string bytes);
    void set_file_from_disk(const std::string& path, const std::filesystem::path& file);

    void set(const std::string& key, std::string value);
    std::optional<std::string> get(const std::string& key) const;
    long get_long(const std::string& key, long fallback) const;

    // The Range header of each request, in order ("" when absent), and the paths asked for.
    std::vector<std::string> ranges() const;
    std::vector<std::string> paths() const;
    // The If-Range header of each request, in order ("" when absent).
    std::vector<std::string> if_ranges() const;
    // The validators the file at this path is served with now.
    std::string etag(const std::string& path) const;
    std::string last_modified(const std::string& path) const;

private:
    void handle(const httplib::Request& req, httplib::Response& res);
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::filesystem::path cert_dir_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> keys_;
    std::map<std::string, std::shared_ptr<const std::string>> bytes_;
    std::map<std::string, std::filesystem::path> disk_;
    struct Version {
        std::string etag, last_modified;
    };
    std::map<std::string, Version> versions_;
    int generation_ = 0;
    std::vector<std::string> ranges_, paths_, if_ranges_;
    Version new_version(std::string_view bytes);
};

}  // namespace lumova::fakes
