/*
 * Runs an HTTP server on its own thread and holds the two stores that the route handlers and the
 * test share: scripted keys and recorded requests. One mutex guards both, and readers get copies,
 * so no reference into them leaves the lock. The constructor installs the routes, binds, and only
 * then starts the thread.
 */
#include "fakes/cloud/fake_cloud.hpp"

#include <strings.h>

#include <stdexcept>

namespace lumova::fakes {

std::string RecordedRequest::header(const std::string& name) const {
    // Header names compare without case; the first match wins and an absent header gives an empty
    // string.
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

FakeCloud::FakeCloud() {
    install_health_routes(*this);
    install_chat_routes(*this);
    install_audio_routes(*this);
    install_account_routes(*this);
    install_telemetry_routes(*this);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake cloud: no port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits at most about one second, 500 rounds of 2 ms, for the server to run.
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeCloud::~FakeCloud() { stop(); }

void FakeCloud::stop() {
    server_.stop();
    // The check lets a test call stop() and the destructor call it again.
    if (thread_.joinable()) thread_.join();
}

std::string FakeCloud::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeCloud::set(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    keys_[key] = std::move(value);
}

void FakeCloud::unset(const std::string& key) {
    std::lock_guard lock(mutex_);
    keys_.erase(key);
}

std::optional<std::string> FakeCloud::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

int FakeCloud::get_int(const std::string& key, int fallback) const {
    auto v = get(key);
    if (!v) return fallback;
    try {
        // Leading digits are enough, so "12ms" gives 12; text without a number, or one too large
        // for int, gives the fallback.
        return std::stoi(*v);
    } catch (...) {
        return fallback;
    }
}

void FakeCloud::record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // A target of "/v1/me?a=1" records the query "a=1".
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.body = req.body;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
}

std::vector<RecordedRequest> FakeCloud::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeCloud::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : requests_) n += r.path == path;
    return n;
}

void FakeCloud::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace lumova::fakes
