#include "llm/download/model_files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "i18n/translate.hpp"
#include "log/log.hpp"
#include "util/encoding.hpp"
#include "util/http.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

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

// "bytes 1000-…": a 206 must continue exactly where the partial file ends.
bool content_range_starts_at(const std::optional<std::string>& value, std::uint64_t offset) {
    if (!value) return false;
    std::string expected = "bytes " + std::to_string(offset) + "-";
    return value->starts_with(expected);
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
    std::uint64_t offset = 0;
    {
        struct stat st;
        if (::lstat(part.c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                offset = static_cast<std::uint64_t>(st.st_size);
            } else {
                // A link or anything else at that name is not ours to write through: it goes,
                // and the file is fetched from its start.
                fs::remove(part, ec);
                if (ec) return std::unexpected(ec_text(ec));
                log::log_line("Téléchargement : " + part.filename().string() +
                              " n'était pas un fichier ordinaire, supprimé");
            }
        }
    }
    // A server sending more than the file's size is stopped there, so it never fills the disk.
    const auto overflow_text = [&] {
        return i18n::translate_with_args(
            "Téléchargement interrompu : le serveur envoie plus que les {size} octets attendus.",
            {{"size", std::to_string(file.size)}});
    };

    if (offset < file.size) {
        Fd out;
        std::optional<std::string> failure;  // our own text, set before a callback aborts
        bool headers_seen = false;
        util::HttpRequest req;
        req.url = file.url;
        req.range = std::pair{offset, std::optional<std::uint64_t>{}};  // also "bytes=0-"
        req.connect_timeout = limits.connect;
        req.low_speed_time = limits.stall;
        req.low_speed_bytes = 1;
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
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
            if (status == 206) {
                std::optional<std::string> range;
                for (const auto& [k, v] : headers)
                    if (k.size() == 13 && strncasecmp(k.c_str(), "content-range", 13) == 0)
                        range = v;
                if (!content_range_starts_at(range, offset)) {
                    failure = i18n::translate_with_args("Téléchargement refusé : {status}",
                                                        {{"status", util::status_line(206)}});
                    return false;
                }
                flags |= O_APPEND;
            } else if (status >= 200 && status < 300) {
                offset = 0;
                flags |= O_TRUNC;
            } else {
                failure = i18n::translate_with_args("Téléchargement refusé : {status}",
                                                    {{"status", util::status_line(status)}});
                return false;
            }
            out.fd = ::open(part.c_str(), flags, 0666);
            if (out.fd < 0) {
                failure = errno_text();
                return false;
            }
            return true;
        };
        req.on_data = [&](std::string_view chunk) {
            if (out.fd < 0) return true;  // a redirect's own body
            const bool over = chunk.size() > file.size - offset;
            if (over) chunk = chunk.substr(0, static_cast<std::size_t>(file.size - offset));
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
            if (over) failure = overflow_text();
            return !over;
        };
        auto resp = util::http_request(req);
        if (failure) return std::unexpected(*failure);
        if (!resp && resp.error().kind == util::HttpError::Kind::TooLarge)
            return std::unexpected(overflow_text());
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
    if (!file.sha256.empty()) {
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
        std::error_code rm;
        fs::remove(part, rm);
        return std::unexpected(
            std::string(i18n::translate("Le fichier téléchargé est corrompu, recommence.")));
    }
    fs::rename(part, final_path, ec);
    if (ec) return std::unexpected(ec_text(ec));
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
