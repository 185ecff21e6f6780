#include "llm/download/model_files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>

#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "util/encoding.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#ifndef LUMOVA_MODEL_HUB_URL
#define LUMOVA_MODEL_HUB_URL "https://huggingface.co"
#endif
#ifndef LUMOVA_MODEL_SHA256
#define LUMOVA_MODEL_SHA256 ""
#endif
#ifndef LUMOVA_MMPROJ_SHA256
#define LUMOVA_MMPROJ_SHA256 ""
#endif

namespace lumova::llm {

namespace fs = std::filesystem;

namespace {

std::mutex table_mutex;
std::optional<ModelFiles> test_table;

std::string errno_text() { return util::os_error_text(errno); }

std::string ec_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A file descriptor closed on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::optional<std::string> find_header(const util::Headers& headers, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [k, v] : headers)
        if (util::iequals_ascii(k, name)) found = v;
    return found;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    std::uint64_t v = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// "bytes FIRST-LAST/TOTAL"; a total of "*" (unknown) is no total.
struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view v) {
    v = util::trim(v);
    if (!v.starts_with("bytes ")) return std::nullopt;
    v.remove_prefix(6);
    auto dash = v.find('-'), slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = parse_decimal(v.substr(0, dash));
    auto last = parse_decimal(v.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange r{*first, *last, std::nullopt};
    auto total = v.substr(slash + 1);
    if (total != "*") {
        r.total = parse_decimal(total);
        if (!r.total || r.last >= *r.total) return std::nullopt;
    }
    return r;
}

// A header value we may store and send again: visible ASCII and spaces, not too long.
bool sendable(std::string_view v) {
    if (v.empty() || v.size() > 512) return false;
    for (unsigned char c : v)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// What a resumed request may send as If-Range: a strong ETag, else Last-Modified (a weak tag
// never matches there).
std::optional<std::string> validator_of(const util::Headers& headers) {
    if (auto etag = find_header(headers, "etag"); etag && etag->starts_with('"') && sendable(*etag))
        return *etag;
    if (auto date = find_header(headers, "last-modified"); date && sendable(*date)) return *date;
    return std::nullopt;
}

// Whether a 206 names the version the partial file began with. Servers that honour If-Range
// never send another one; this catches those that only honour Range.
bool same_version(const std::string& sent, const util::Headers& headers) {
    if (sent.starts_with('"')) {
        auto etag = find_header(headers, "etag");
        if (!etag) return true;
        std::string_view tag = *etag;
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        return tag == sent;
    }
    auto date = find_header(headers, "last-modified");
    if (!date) return true;
    auto a = util::parse_http_date(sent), b = util::parse_http_date(*date);
    return a && b ? *a == *b : sent == *date;
}

std::optional<std::string> read_validator(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024) return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(f.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    std::string value(util::trim(text));
    if (!sendable(value)) return std::nullopt;
    return value;
}

// Whether `name` is `base` followed by ".aside-" and a number: the numbered aside folders
// earlier versions of the program left, one more at each call.
bool numbered_aside(std::string_view name, std::string_view base) {
    if (!name.starts_with(base)) return false;
    name.remove_prefix(base.size());
    if (!name.starts_with(".aside-")) return false;
    name.remove_prefix(7);
    return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

// A folder found where a file of ours goes keeps its content in one aside folder,
// `<name>.aside`: the one an earlier call left (and any numbered ones) goes first, so repeated
// calls never pile folders up nor run out of names.
std::expected<void, std::string> move_folder_aside(const fs::path& path) {
    const std::string name = path.filename().string();
    std::error_code ec;
    fs::directory_iterator it(path.parent_path(), ec);
    for (auto e = fs::begin(it); !ec && e != fs::end(it); e.increment(ec)) {
        if (!numbered_aside(e->path().filename().string(), name)) continue;
        std::error_code rm;
        fs::remove_all(e->path(), rm);
        if (rm)
            log::log_line("Téléchargement : " + e->path().filename().string() +
                          " non supprimé : " + ec_text(rm));
    }
    fs::path aside = path;
    aside += ".aside";
    std::string error;
    struct stat taken;
    std::error_code rm;
    if (::lstat(aside.c_str(), &taken) == 0) fs::remove_all(aside, rm);
    if (rm)
        error = ec_text(rm);
    else if (::rename(path.c_str(), aside.c_str()) != 0)
        error = errno_text();
    if (!error.empty())
        return std::unexpected(i18n::translate_with_args(
            "Téléchargement impossible : le dossier {folder} ne peut pas être mis de côté "
            "({error}).",
            {{"folder", path.string()}, {"error", error}}));
    log::log_line("Téléchargement : " + name + " était un dossier, mis de côté sous " +
                  aside.filename().string());
    return {};
}

// Clears a name for a file of ours: a link or a special file is unlinked (never what it points
// to), a folder is moved aside with its content, a regular file is deleted.
std::expected<void, std::string> make_way(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno_text());
    }
    const std::string name = path.filename().string();
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text());
        if (!S_ISREG(st.st_mode))
            log::log_line("Téléchargement : " + name +
                          " n'était pas un fichier ordinaire, supprimé");
        return {};
    }
    if (::rmdir(path.c_str()) == 0) {
        log::log_line("Téléchargement : " + name + " était un dossier vide, supprimé");
        return {};
    }
    return move_folder_aside(path);
}

// The partial file cannot be continued: it and its validator go, so the next call starts at 0.
void drop_partial(const fs::path& part) {
    ::unlink(part.c_str());
    (void)make_way(validator_path(part));
}

}  // namespace

const ModelFiles& builtin_model_files() {
    static const ModelFiles files{
        {"gemma-4-E2B_q4_0-it.gguf",
         std::string(LUMOVA_MODEL_HUB_URL) +
             "/google/gemma-4-E2B-it-qat-q4_0-gguf/resolve/main/gemma-4-E2B_q4_0-it.gguf",
         LUMOVA_MODEL_SHA256, 3349516256ULL},
        {"mmproj-gemma-4-E2B-it-Q8_0.gguf",
         std::string(LUMOVA_MODEL_HUB_URL) +
             "/ggml-org/gemma-4-E2B-it-GGUF/resolve/6938c58e698502037401a5f19f6905f2fb2f7dee/"
             "mmproj-gemma-4-E2B-it-Q8_0.gguf",
         LUMOVA_MMPROJ_SHA256, 557368064ULL},
    };
    return files;
}

ModelFiles active_model_files() {
    std::lock_guard lock(table_mutex);
    return test_table ? *test_table : builtin_model_files();
}

void set_active_model_files(std::optional<ModelFiles> files) {
    std::lock_guard lock(table_mutex);
    test_table = std::move(files);
}

fs::path partial_path(const fs::path& final_path) {
    fs::path p = final_path;
    p += ".part";
    return p;
}

fs::path validator_path(const fs::path& partial) {
    fs::path p = partial;
    p += ".validator";
    return p;
}

std::expected<fs::path, std::string> get_models_dir() { return util::data_dir() / "models"; }

std::expected<fs::path, std::string> get_mmproj_path() {
    auto dir = get_models_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "audio" / active_model_files().module.name;
}

bool path_exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::expected<std::string, std::string> hash_file_sha256(const fs::path& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::unexpected(errno_text());
    util::Sha256 sha;
    std::string buf(1 << 20, '\0');
    while (true) {
        ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text());
        }
        if (n == 0) break;
        sha.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    return sha.hex_digest();
}

void remove_stale_models(const fs::path& dir, const fs::path& kept) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& entry : it) {
        const auto& p = entry.path();
        if (p == kept) continue;
        std::string name = p.filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "gguf") continue;
        std::error_code rm;
        fs::remove(p, rm);
    }
}

std::expected<void, std::string> download_model_file(
    const fs::path& dir, const ModelFile& file, const std::function<void(std::uint64_t)>& progress,
    const DownloadLimits& limits) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec_text(ec));
    const fs::path final_path = dir / file.name;
    const fs::path part = partial_path(final_path);
    const fs::path validator_file = validator_path(part);
    const bool has_digest = !file.sha256.empty();
    std::uint64_t offset = 0;
    {
        struct stat st;
        if (::lstat(part.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                offset = static_cast<std::uint64_t>(st.st_size);
            } else {
                // Not ours to write through or into: out of the way, and fetched from the start.
                auto cleared = make_way(part);
                if (!cleared) return std::unexpected(cleared.error());
            }
        }
    }
    // A server sending more than the file's size is stopped there, so it never fills the disk.
    const auto overflow_text = [&] {
        return i18n::translate_with_args(
            "Téléchargement interrompu : le serveur envoie plus que les {size} octets attendus.",
            {{"size", std::to_string(file.size)}});
    };
    const auto refused_text = [](long status) {
        return i18n::translate_with_args("Téléchargement refusé : {status}",
                                         {{"status", util::status_line(status)}});
    };

    if (offset < file.size) {
        std::optional<std::string> sent_validator;
        if (offset > 0) {
            sent_validator = read_validator(validator_file);
            // Without a digest nothing else would notice that the rest comes from another
            // version of the file: a partial file of unknown origin is fetched again.
            if (!sent_validator && !has_digest) {
                log::log_line("Téléchargement : " + part.filename().string() +
                              " sans validateur du serveur, repris depuis le début");
                offset = 0;
            }
        }
        const bool resuming = offset > 0;
        Fd out;
        std::optional<std::string> failure;  // our own text, set before a callback aborts
        bool drop = false;                   // the partial file cannot be continued
        bool overflowed = false;
        bool headers_seen = false;
        // Where the bytes of the answer taken stop: the file's size, or a 206's range end.
        std::uint64_t end = file.size;
        util::HttpRequest req;
        req.url = file.url;
        req.range = std::pair{offset, std::optional<std::uint64_t>{}};  // also "bytes=0-"
        if (resuming && sent_validator) req.headers.emplace_back("If-Range", *sent_validator);
        req.connect_timeout = limits.connect;
        req.low_speed_time = limits.stall;
        req.low_speed_bytes = limits.stall_bytes;
        req.max_body_bytes = file.size;
        // Also while no byte flows: the status then catches up with the last piece written,
        // which the status interval may have held back (a stalled transfer showed an old figure).
        const std::uint64_t resumed_at = offset;
        req.on_progress = [&](std::uint64_t, std::uint64_t) {
            if (progress && offset > resumed_at) progress(offset);
        };
        // The final response's status and headers (redirects are followed first) decide how
        // the partial file is opened.
        req.on_headers = [&](long status, const util::Headers& headers) {
            headers_seen = true;
            bool append = false;
            if (status == 206) {
                // Only the whole rest of the very file the partial file began (we always ask
                // "bytes=N-"): from its end to the file's last byte, of the expected size, of
                // the same version, and a body as long as the range when its length is told.
                auto range =
                    parse_content_range(find_header(headers, "content-range").value_or(""));
                bool fits = range && range->first == offset && range->total == file.size &&
                            range->last + 1 == file.size;
                if (fits) {
                    if (auto length = find_header(headers, "content-length"))
                        fits = parse_decimal(util::trim(*length)) == range->last - range->first + 1;
                }
                if (fits && sent_validator) fits = same_version(*sent_validator, headers);
                if (!fits) {
                    drop = true;
                    failure = refused_text(206);
                    return false;
                }
                end = range->last + 1;
                append = resuming;
            } else if (status >= 200 && status < 300) {
                // The whole file again. One announced larger than expected is not the file.
                auto encoding = find_header(headers, "content-encoding");
                auto length = parse_decimal(find_header(headers, "content-length").value_or(""));
                if ((!encoding || util::iequals_ascii(*encoding, "identity")) && length &&
                    *length > file.size) {
                    drop = true;
                    failure = overflow_text();
                    return false;
                }
                offset = 0;
            } else {
                // A 416: the partial file does not fit the server's file any more.
                drop = status == 416;
                failure = refused_text(status);
                return false;
            }
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
            if (!append) {
                // New bytes from the start: the old validator goes before the old bytes, and the
                // new one is written once they are gone, so no crash pairs one with the other.
                if (auto cleared = make_way(validator_file); !cleared) {
                    failure = cleared.error();
                    return false;
                }
            }
            out.fd = ::open(part.c_str(), flags, 0666);
            if (out.fd < 0) {
                failure = errno_text();
                return false;
            }
            if (!append) {
                if (::fsync(out.fd) != 0) {
                    failure = errno_text();
                    return false;
                }
                if (auto v = validator_of(headers)) {
                    // Not fatal: without it a later resume starts over (or trusts the digest).
                    if (auto err = util::write_file_atomic(validator_file, *v + "\n", false))
                        log::log_line("Téléchargement : validateur non enregistré : " + *err);
                }
            }
            return true;
        };
        req.on_data = [&](std::string_view chunk) {
            if (out.fd < 0) return true;  // a redirect's own body
            const bool over = chunk.size() > end - offset;
            if (over) chunk = chunk.substr(0, static_cast<std::size_t>(end - offset));
            std::size_t done = 0;
            while (done < chunk.size()) {
                ssize_t n = ::write(out.fd, chunk.data() + done, chunk.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    failure = n == 0 ? util::os_error_text(EIO) : errno_text();
                    offset += done;
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            offset += chunk.size();
            if (progress) progress(offset);
            if (over) {
                failure = overflow_text();
                overflowed = true;
            }
            return !over;
        };
        auto resp = util::http_request(req);
        if (!resp && resp.error().kind == util::HttpError::Kind::TooLarge) overflowed = true;
        // A server with more than the size serves another file: without a digest to judge the
        // first bytes at the next start, they cannot stay.
        if (drop || (overflowed && !has_digest)) drop_partial(part);
        if (failure) return std::unexpected(*failure);
        if (overflowed) return std::unexpected(overflow_text());
        if (!resp) {
            if (!headers_seen)
                return std::unexpected(i18n::translate_with_args(
                    "Téléchargement impossible : {error}", {{"error", resp.error().message}}));
            return std::unexpected(i18n::translate_with_args("Téléchargement interrompu : {error}",
                                                             {{"error", resp.error().message}}));
        }
        if (out.fd < 0) {
            // An empty 2xx body: the partial file is opened all the same, as the status asked.
            out.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (out.fd < 0) return std::unexpected(errno_text());
        }
        // Synced before the check and the rename, so a power cut never leaves a short final file.
        if (::fsync(out.fd) != 0) return std::unexpected(errno_text());
        // A body without a length ends with the connection, also early: what arrived stays for
        // the next start to resume.
        if (offset < file.size)
            return std::unexpected(i18n::translate_with_args(
                "Téléchargement interrompu : le serveur n'a envoyé que {received} des {size} "
                "octets attendus.",
                {{"received", std::to_string(offset)}, {"size", std::to_string(file.size)}}));
    }
    if (progress) progress(offset);

    bool good = false;
    if (has_digest) {
        auto digest = hash_file_sha256(part);
        if (!digest) return std::unexpected(digest.error());
        good = *digest == file.sha256;
    } else {
        std::error_code sz;
        auto size = fs::file_size(part, sz);
        if (sz) return std::unexpected(ec_text(sz));
        good = size == file.size;
    }
    if (!good) {
        drop_partial(part);
        return std::unexpected(
            std::string(i18n::translate("Le fichier téléchargé est corrompu, recommence.")));
    }
    fs::rename(part, final_path, ec);
    if (ec) return std::unexpected(ec_text(ec));
    (void)make_way(validator_file);
    sync_dir(dir);
    remove_stale_models(dir, final_path);
    return {};
}

std::string duration_bucket(std::uint64_t seconds) {
    if (seconds < 60) return "<1min";
    if (seconds < 300) return "1-5min";
    if (seconds < 900) return "5-15min";
    return "15min+";
}

std::uint64_t get_dir_size(const fs::path& path) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::function<std::uint64_t(const fs::path&)> walk = [&](const fs::path& p) -> std::uint64_t {
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) return 0;
        if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
        // Each directory once: a link back up (or across) adds nothing and ends the walk.
        if (!seen.emplace(st.st_dev, st.st_ino).second) return 0;
        std::error_code ec;
        fs::directory_iterator it(p, ec);
        if (ec) return 0;
        std::uint64_t sum = 0;
        for (auto e = fs::begin(it); e != fs::end(it); e.increment(ec)) {
            if (ec) break;
            sum += walk(e->path());
        }
        return sum;
    };
    return walk(path);
}

}  // namespace lumova::llm
