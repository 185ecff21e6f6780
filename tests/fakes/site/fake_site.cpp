/*
 * Runs an HTTP server on a thread of its own and answers each GET from a map of scripted pages,
 * logging the looked-up path first. Tests fill the map through page() or html() and read the log
 * back through requests(). The map and the log are shared with the server's handlers under one
 * mutex.
 */
#include "fakes/site/fake_site.hpp"

#include <chrono>

namespace lumova::fakes {

FakeSite::FakeSite(std::string host) : host_(std::move(host)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        FakePage served;
        bool found = false;
        // A request through a proxy names the whole address: its path is looked up.
        std::string path = req.path;
        if (auto sep = path.find("://"); sep != std::string::npos) {
            auto slash = path.find('/', sep + 3);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        {
            // The page is copied out so that the lock is released before the delay and the
            // sending: a slow page must not block page(), requests() or other handlers. Unknown
            // paths are logged too.
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
            if (auto it = pages_.find(path); it != pages_.end()) {
                served = it->second;
                found = true;
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content("<html><body>Introuvable</body></html>", "text/html");
            return;
        }
        if (served.delay_ms > 0)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::min(served.delay_ms, 30000)));
        res.status = served.status;
        if (!served.location.empty()) res.set_header("Location", served.location);
        if (served.trickle > 0) {
            // The count lives on the heap because the provider is called after this handler has
            // returned. With 100000 it sends 65536 bytes, then 34464, then ends the body.
            auto left = std::make_shared<std::size_t>(served.trickle);
            res.set_content_provider(
                served.content_type.empty() ? "text/html" : served.content_type,
                [left](std::size_t, httplib::DataSink& sink) {
                    if (*left == 0) {
                        sink.done();
                        return true;
                    }
                    std::size_t n = std::min<std::size_t>(*left, 64 * 1024);
                    std::string chunk(n, 'a');
                    *left -= n;
                    return sink.write(chunk.data(), chunk.size());
                });
            return;
        }
        // set_content() would add a Content-Type header, so the body is set directly.
        if (served.content_type.empty()) {
            res.body = served.body;
        } else {
            res.set_content(served.body, served.content_type);
        }
    });
    // Binding comes before the thread starts, so url() has its port as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeSite::~FakeSite() {
    // stop() ends the listening loop, which lets join() return before the members used by the
    // handlers are destroyed.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeSite::url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void FakeSite::page(const std::string& path, FakePage served) {
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(served);
}

void FakeSite::html(const std::string& path, std::string body) {
    FakePage served;
    served.body = std::move(body);
    page(path, std::move(served));
}

std::vector<std::string> FakeSite::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeSite::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace lumova::fakes
