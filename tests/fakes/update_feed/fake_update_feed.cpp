/*
 * Answers GET requests on a background thread as an update server would: the feed at one path,
 * packages below a prefix, and 404 for an unknown package. The setters may be called while it
 * runs, since handle() looks up the feed, the package and the scripted keys afresh for each
 * request. One mutex guards all of that and the path log.
 */
#include "fakes/update_feed/fake_update_feed.hpp"

#include <stdexcept>

namespace lumova::fakes {

FakeUpdateFeed::FakeUpdateFeed() : server_(std::make_unique<httplib::Server>()) {
    server_->set_tcp_nodelay(true);
    server_->Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    // Thrown before the thread exists: the destructor does not run for a failed constructor, and
    // an unjoined thread would end the process.
    if (port_ <= 0) throw std::runtime_error("fake update feed: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeUpdateFeed::~FakeUpdateFeed() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakeUpdateFeed::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeUpdateFeed::set_feed(std::string json) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(json);
}

void FakeUpdateFeed::set_package(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Only the pointer is replaced, so a download already under way keeps the bytes it started
    // with.
    packages_[name] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeUpdateFeed::set(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    keys_[key] = std::move(value);
}

std::vector<std::string> FakeUpdateFeed::paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

std::size_t FakeUpdateFeed::feed_requests() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& p : paths_) n += p == "/latest.json";
    return n;
}

// Takes the mutex itself, and that mutex is not recursive: call it without the lock held. Text
// that is no number, or one out of range, gives the fallback; "12abc" gives 12.
long FakeUpdateFeed::get_long(const std::string& key, long fallback) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return fallback;
    try {
        return std::stol(it->second);
    } catch (...) {
        return fallback;
    }
}

void FakeUpdateFeed::handle(const httplib::Request& req, httplib::Response& res) {
    std::string feed;
    std::shared_ptr<const std::string> package;
    {
        // The lock ends with this block, before the get_long() calls below. "/paquets/a.deb" looks
        // up "a.deb".
        std::lock_guard lock(mutex_);
        paths_.push_back(req.path);
        feed = feed_;
        constexpr std::string_view prefix = "/paquets/";
        if (req.path.starts_with(prefix)) {
            auto it = packages_.find(req.path.substr(prefix.size()));
            if (it != packages_.end()) package = it->second;
        }
    }
    if (req.path == "/latest.json") {
        const long status = get_long("feed.status", 200);
        res.status = static_cast<int>(status);
        res.set_content(status == 200 ? feed : "indisponible", "application/json");
        return;
    }
    const long status = get_long("package.status", 200);
    // A missing package is 404 whatever "package.status" says; the scripted status applies to
    // known ones.
    if (!package || status != 200) {
        res.status = package ? static_cast<int>(status) : 404;
        res.set_content("absent", "text/plain");
        return;
    }
    // At least 1, because a chunk of 0 would never move the offset forward.
    const std::size_t chunk =
        static_cast<std::size_t>(std::max(1L, get_long("package.chunk", 65536)));
    // Negative means no truncation, and 0 cuts before the first byte. A limit beyond the package
    // is brought down to its size.
    const long truncate = get_long("package.truncate_at", -1);
    const std::size_t end =
        truncate >= 0 ? std::min<std::size_t>(truncate, package->size()) : package->size();
    if (get_long("package.no_length", 0) != 0) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [package, chunk, end](std::size_t offset, httplib::DataSink& sink) {
                // With no length announced, a truncated package ends here as a complete, shorter
                // body.
                if (offset >= end) {
                    sink.done();
                    return true;
                }
                const std::size_t n = std::min(chunk, end - offset);
                return sink.write(package->data() + offset, n);
            });
        return;
    }
    // The full length is announced; a truncation closes the connection short of it.
    res.set_content_provider(
        package->size(), "application/octet-stream",
        [package, chunk, end](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // For 1000 bytes truncated at 300 with chunk 200, the writes are 200 and 100; the call
            // at offset 300 then fails the transfer.
            if (offset >= end) return false;
            const std::size_t n = std::min({chunk, length, end - offset});
            return sink.write(package->data() + offset, n);
        });
}

}  // namespace lumova::fakes
