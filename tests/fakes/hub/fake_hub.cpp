#include "fakes/hub/fake_hub.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>

namespace lumova::fakes {

namespace fs = std::filesystem;

namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files in `dir`.
void make_self_signed(const fs::path& dir) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    FILE* c = std::fopen((dir / "cert.pem").c_str(), "w");
    PEM_write_X509(c, cert);
    std::fclose(c);
    FILE* k = std::fopen((dir / "key.pem").c_str(), "w");
    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// "bytes=N-" or "bytes=N-M" → first byte.
std::optional<std::size_t> range_start(const std::string& header) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    try {
        return static_cast<std::size_t>(std::stoull(header.substr(6)));
    } catch (...) {
        return std::nullopt;
    }
}

// An HTTP date, written without the locale's names.
std::string http_date(std::time_t t) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

}  // namespace

FakeHub::Version FakeHub::new_version(std::string_view bytes) {
    // FNV-1a of the bytes and the generation: every set_file is another version, even of the
    // same bytes.
    std::uint64_t h = 1469598103934665603ULL ^ static_cast<std::uint64_t>(++generation_);
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ULL;
    char tag[32];
    std::snprintf(tag, sizeof tag, "\"%016llx\"", static_cast<unsigned long long>(h));
    return {tag, http_date(1704067200 + static_cast<std::time_t>(generation_) * 86400)};
}

FakeHub::FakeHub(bool tls) : tls_(tls) {
    if (tls) {
        std::string tmpl = (fs::temp_directory_path() / "lumova-hub-cert-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        cert_dir_ = tmpl;
        make_self_signed(cert_dir_);
        server_ = std::make_unique<httplib::SSLServer>((cert_dir_ / "cert.pem").c_str(),
                                                       (cert_dir_ / "key.pem").c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Chunk header, data and line end go out as separate writes: without this, Nagle's rule holds
    // each small tail until the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->Get(".*",
                 [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake hub: no port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakeHub::~FakeHub() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    if (!cert_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(cert_dir_, ec);
    }
}

std::string FakeHub::base() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeHub::set_file(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    versions_[path] = new_version(bytes);
    bytes_[path] = std::make_shared<const std::string>(std::move(bytes));
}

void FakeHub::set_file_from_disk(const std::string& path, const fs::path& file) {
    std::lock_guard lock(mutex_);
    versions_[path] = new_version(file.string());
    disk_[path] = file;
}

std::string FakeHub::etag(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = versions_.find(path);
    return it == versions_.end() ? std::string() : it->second.etag;
}

std::string FakeHub::last_modified(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = versions_.find(path);
    return it == versions_.end() ? std::string() : it->second.last_modified;
}

std::vector<std::string> FakeHub::if_ranges() const {
    std::lock_guard lock(mutex_);
    return if_ranges_;
}

void FakeHub::set(const std::string& key, std::string value) {
    std::lock_guard lock(mutex_);
    keys_[key] = std::move(value);
}

std::optional<std::string> FakeHub::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
}

long FakeHub::get_long(const std::string& key, long fallback) const {
    auto v = get(key);
    if (!v) return fallback;
    try {
        return std::stol(*v);
    } catch (...) {
        return fallback;
    }
}

std::vector<std::string> FakeHub::ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
}

std::vector<std::string> FakeHub::paths() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

void FakeHub::handle(const httplib::Request& req, httplib::Response& res) {
    const std::string range = req.get_header_value("Range");
    const std::string if_range = req.get_header_value("If-Range");
    // The modes answer ranges themselves; the server library's own range handling (slow on
    // chunked bodies, and it would rewrite statuses) is kept out.
    const_cast<httplib::Request&>(req).ranges.clear();
    {
        std::lock_guard lock(mutex_);
        ranges_.push_back(range);
        if_ranges_.push_back(if_range);
        paths_.push_back(req.path);
    }
    if (req.path.starts_with("/redirect/")) {
        res.status = 302;
        res.set_header("Location", base() + req.path.substr(9));
        return;
    }
    const std::string mode = get("mode").value_or("range");
    const long stall_ms = get_long("stall_ms", 0);
    auto pause = [this](long ms) {
        for (long waited = 0; waited < ms && waited < 20000 && !stopping_; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    if (mode == "stall_headers") {
        pause(stall_ms);
        return;  // nothing useful after the stall
    }
    std::shared_ptr<const std::string> bytes;
    std::optional<fs::path> disk;
    Version version;
    {
        std::lock_guard lock(mutex_);
        if (auto it = bytes_.find(req.path); it != bytes_.end()) bytes = it->second;
        if (auto it = disk_.find(req.path); it != disk_.end()) disk = it->second;
        if (auto it = versions_.find(req.path); it != versions_.end()) version = it->second;
    }
    if (mode == "404" || (!bytes && !disk)) {
        res.status = 404;
        // Chunked: a fixed body would be cut to the asked range by the server library.
        res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
            sink.write("Entry not found", 15);
            sink.done();
            return true;
        });
        return;
    }
    std::size_t total = bytes ? bytes->size() : static_cast<std::size_t>(fs::file_size(*disk));
    std::size_t start = 0;
    std::optional<std::size_t> last;  // the range announced by a mode whose body disagrees
    res.status = 200;  // set, or the server library turns it into 206 when a range was asked
    const std::string validators = get("validators").value_or("both");
    if (validators == "both" || validators == "weak")
        res.set_header("ETag", validators == "weak" ? "W/" + version.etag : version.etag);
    if (validators != "none") res.set_header("Last-Modified", version.last_modified);
    // If-Range as a server that honours it: a range only of the version it names (a strong tag
    // or the exact date), else the whole file.
    const bool current = if_range.empty() || get("if_range").value_or("honour") == "ignore" ||
                         (validators != "none" && if_range == version.last_modified) ||
                         (validators == "both" && if_range == version.etag);
    auto asked = current ? range_start(range) : std::nullopt;
    if (mode == "416" && asked && *asked > 0) {
        // As for a file now shorter than the partial one.
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(total));
        return;
    }
    if (mode == "range" || mode == "cut" || mode == "stall_body" || mode == "wrong" ||
        mode == "close" || mode == "416") {
        if (asked && *asked <= total) {
            start = *asked;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                std::to_string(total - 1) + "/" +
                                                std::to_string(total));
        }
    } else if (mode == "misplaced") {
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total));
    } else if (mode == "wrong_total" && asked && *asked <= total) {
        start = *asked;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(total - 1) + "/" +
                                            std::to_string(total + 1000));
    } else if ((mode == "short_range" || mode == "length_off") && asked && *asked < total) {
        // A 206 whose headers and body disagree: a range ending before the file's end with a
        // body running on to it (zeros past the range), or the whole rest announced; either body
        // (and its Content-Length) then `length_delta` bytes longer (zeros) or shorter.
        start = *asked;
        last = total - 1;
        if (mode == "short_range")
            last = static_cast<std::size_t>(
                std::clamp<long>(get_long("range_last", static_cast<long>(*last)),
                                 static_cast<long>(start), static_cast<long>(*last)));
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(*last) + "/" + std::to_string(total));
    }  // "ignore": a plain 200 with the whole file
    const long cut_after = (mode == "cut" || mode == "stall_body") ? get_long("cut_after", 0) : -1;
    const bool flip = mode == "wrong";
    const long chunk_ms = get_long("chunk_ms", 0);
    const long chunk_bytes = get_long("chunk_bytes", 16384);
    std::size_t length = total - start;
    auto read_piece = [=](std::size_t offset, std::size_t n) {
        std::string piece;
        if (bytes) {
            piece = bytes->substr(start + offset, n);
        } else {
            piece.resize(n);
            std::ifstream in(*disk, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(start + offset));
            in.read(piece.data(), static_cast<std::streamsize>(n));
            piece.resize(static_cast<std::size_t>(in.gcount()));
        }
        if (flip)
            for (auto& c : piece) c = static_cast<char>(c ^ 0x5a);
        return piece;
    };
    if (last) {
        // Small files only: the whole body is made first, and its length announced.
        auto answer = std::make_shared<std::string>(read_piece(0, *last + 1 - start));
        if (mode == "short_range") answer->resize(total - start, '\0');
        const long delta = get_long("length_delta", 0);
        answer->resize(
            static_cast<std::size_t>(std::max<long>(static_cast<long>(answer->size()) + delta, 0)),
            '\0');
        res.set_content_provider(
            answer->size(), "application/octet-stream",
            [answer](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                const auto n = std::min<std::size_t>(want, answer->size() - offset);
                return sink.write(answer->data() + offset, n);
            });
        return;
    }
    if (mode == "close") {
        // No length and no chunks: the body ends when the connection does, here early.
        const std::size_t sent = std::min<std::size_t>(
            total - start, static_cast<std::size_t>(std::max(get_long("cut_after", 0), 0L)));
        res.set_content_provider("application/octet-stream", [=](std::size_t offset,
                                                                 httplib::DataSink& sink) {
            if (offset >= sent) {
                sink.done();
                return true;
            }
            const auto piece = read_piece(offset, std::min<std::size_t>(sent - offset, 1 << 20));
            return sink.write(piece.data(), piece.size());
        });
        return;
    }
    if (cut_after < 0 && chunk_ms == 0) {
        // A whole body of known length (the library's own range handling is off, see above).
        res.set_content_provider(
            length, "application/octet-stream",
            [=](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                auto piece = read_piece(offset, std::min<std::size_t>(want, 1 << 20));
                return sink.write(piece.data(), piece.size());
            });
        return;
    }
    // Cuts and pacing: chunked, so a short body shows as a broken transfer.
    auto sent = std::make_shared<std::size_t>(0);
    res.set_chunked_content_provider(
        "application/octet-stream", [=, this](std::size_t, httplib::DataSink& sink) {
            std::size_t offset = *sent;
            if (offset >= length) {
                sink.done();
                return true;
            }
            std::size_t n = std::min<std::size_t>(length - offset, 1 << 20);
            if (chunk_ms > 0) {
                n = std::min<std::size_t>(n, static_cast<std::size_t>(chunk_bytes));
                pause(chunk_ms);
            }
            if (cut_after >= 0 && offset + n > static_cast<std::size_t>(cut_after)) {
                n = static_cast<std::size_t>(cut_after) > offset
                        ? static_cast<std::size_t>(cut_after) - offset
                        : 0;
                if (n == 0) {
                    if (mode == "stall_body") pause(stall_ms);
                    return false;  // the connection closes before the end of the body
                }
            }
            std::string piece;
            if (bytes) {
                piece = bytes->substr(start + offset, n);
            } else {
                piece.resize(n);
                std::ifstream in(*disk, std::ios::binary);
                in.seekg(static_cast<std::streamoff>(start + offset));
                in.read(piece.data(), static_cast<std::streamsize>(n));
                piece.resize(static_cast<std::size_t>(in.gcount()));
            }
            if (flip)
                for (auto& c : piece) c = static_cast<char>(c ^ 0x5a);
            *sent += piece.size();
            return sink.write(piece.data(), piece.size());
        });
}

}  // namespace lumova::fakes
