/*
 * Finds a newer release in a JSON feed, fetches its package and installs it once the signature
 * holds. Updater::build refuses a missing endpoint or bad key; check then returns an Update
 * carrying copies of the options and key, so it no longer depends on its Updater. Update::download
 * writes the package to a new file, whose path goes to Update::install, which verifies the file
 * before replacing the AppImage or running the system installer. Failures travel as std::expected
 * with a French message. Version parsing and comparison decide whether anything is offered.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "util/encoding.hpp"
#include "util/http.hpp"
#include "util/process.hpp"

#ifndef LUMOVA_PACKAGE_KIND
// The build may define this beforehand. The value has to be a name kind_from_name knows, otherwise
// our_package_kind falls back to Deb.
#define LUMOVA_PACKAGE_KIND "deb"
#endif

namespace lumova::shell::updater {

namespace fs = std::filesystem;

// These strings are more than labels: they are the keys under "packages" in the feed, the
// extension of a downloaded deb or rpm, and the last word of the signed trusted comment. Changing
// one breaks the match with published feeds and signatures.
std::string_view kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::AppImage:
            return "appimage";
        case PackageKind::Deb:
            return "deb";
        case PackageKind::Rpm:
            return "rpm";
    }
    return "deb";
}

// Inverse of kind_name; the match is exact and case-sensitive, so "Deb" gives nothing.
std::optional<PackageKind> kind_from_name(std::string_view name) {
    if (name == "appimage") return PackageKind::AppImage;
    if (name == "deb") return PackageKind::Deb;
    if (name == "rpm") return PackageKind::Rpm;
    return std::nullopt;
}

PackageKind our_package_kind() {
    const char* appimage = std::getenv("APPIMAGE");
    // A variable that is set but empty counts as unset.
    if (appimage && *appimage) return PackageKind::AppImage;
    return kind_from_name(LUMOVA_PACKAGE_KIND).value_or(PackageKind::Deb);
}

// ---- versions

namespace {

// Takes the whole string as one decimal number: "0" passes, while "", "01", "12a" and values above
// 64 bits give nothing.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops quietly at the first non-digit, so the end pointer must be checked along
    // with the error code.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty fields: "a..b" gives three parts and "" gives one empty part, which lets callers
// reject stray separators. The parts are views into the input and live no longer than its buffer.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

bool identifier_ok(std::string_view id) {
    if (id.empty()) return false;
    // The cast matters: std::isalnum is undefined for negative values, which bytes above 127 have
    // where char is signed.
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    return true;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // An empty string is not a number, although the loop finds nothing wrong with it.
    return !s.empty();
}

}  // namespace

// Cuts from the right: build metadata, then pre-release, then the three numbers. "1.4.0-rc.2+b7"
// loses "b7", keeps {"rc", "2"} in pre and yields 1, 4, 0.
std::optional<Version> parse_version(std::string_view text) {
    // The build part goes first because it may hold a dash itself: in "1.0.0+a-b" the dash must
    // not start a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        // "1.0.0-" is refused here; past this point an empty pre means that there was no dash.
        if (pre.empty()) return std::nullopt;
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    Version v;
    auto a = parse_number(parts[0]), b = parse_number(parts[1]), c = parse_number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    if (!pre.empty()) {
        for (auto id : split(pre, '.')) {
            // A numeric identifier must also pass parse_number, so "rc.01" is refused.
            // compare_versions relies on this when it dereferences parse_number's result without a
            // check.
            if (!identifier_ok(id) || (all_digits(id) && !parse_number(id))) return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    // Compares instead of subtracting, since the difference of two unsigned numbers would wrap
    // around.
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A pre-release comes before its release.
    if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
    // The first differing identifier decides. Two numbers compare by value, so rc.2 comes before
    // rc.10 although "10" sorts before "2" as text; a number comes before a word.
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const bool na = all_digits(a.pre[i]), nb = all_digits(b.pre[i]);
        int c = 0;
        if (na && nb)
            c = cmp(*parse_number(a.pre[i]), *parse_number(b.pre[i]));
        else if (na != nb)
            c = na ? -1 : 1;
        else
            c = cmp(a.pre[i], b.pre[i]);
        if (c) return c;
    }
    // With all shared identifiers equal, the longer list is the greater: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return cmp(a.pre.size(), b.pre.size());
}

bool is_newer(std::string_view candidate, std::string_view current) {
    auto a = parse_version(candidate), b = parse_version(current);
    return a && b && compare_versions(*a, *b) > 0;
}

// ---- keys and signatures

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    const std::unexpected<std::string> invalid("clé publique de mise à jour invalide");
    auto file = util::base64_decode(base64_file);
    if (!file) return invalid;
    // Only the key line counts; the comment line above it may have any length.
    std::string_view text = *file;
    // Without this, rfind would find the final newline and the key line would come out empty.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    auto nl = text.rfind('\n');
    if (nl == std::string_view::npos) return invalid;
    std::string_view line = text.substr(nl + 1);
    // 56 Base64 characters hold exactly 42 bytes: a 2-byte algorithm tag, the 8-byte key id and
    // the 32-byte key.
    if (line.size() != 56) return invalid;
    auto raw = util::base64_decode(line);
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return invalid;
    return PublicKey{raw->substr(2, 8), raw->substr(10, 32)};
}

// Expects four lines: a comment, the Base64 signature, the trusted comment and the Base64 global
// signature. The fields are copied out, so the result does not depend on the text passed in.
std::expected<PackageSignature, std::string> parse_signature(std::string_view text) {
    const std::unexpected<std::string> invalid("signature illisible");
    auto lines = split(text, '\n');
    // A closing newline makes split return a fifth, empty part; it is dropped before the count.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4) return invalid;
    // A carriage return left on the third line would become part of the trusted comment and break
    // both the global signature and the comparison with the expected text.
    for (auto& l : lines)
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!lines[0].starts_with("untrusted comment: ")) return invalid;
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    if (!lines[2].starts_with(trusted_prefix)) return invalid;
    auto sig = util::base64_decode(lines[1]);
    auto global = util::base64_decode(lines[3]);
    // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature; the global
    // signature is a bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return invalid;
    // Only the pre-hashed form: the legacy form signs the whole file, held in memory.
    if (sig->compare(0, 2, "ED") != 0) return std::unexpected("signature d'un type refusé");
    return PackageSignature{sig->substr(2, 8), sig->substr(10, 64),
                            std::string(lines[2].substr(trusted_prefix.size())), *global};
}

// Since this text is signed, it ties a package to its version and kind: a file validly signed as
// "lumova 1.3.0 deb" is refused when the feed offers 1.4.0.
std::string trusted_comment_for(std::string_view version, PackageKind kind) {
    return "lumova " + std::string(version) + " " + std::string(kind_name(kind));
}

std::expected<void, std::string> verify_package(const fs::path& file,
                                                std::string_view signature_base64,
                                                const PublicKey& key,
                                                std::string_view expected_comment) {
    auto text = util::base64_decode(signature_base64);
    if (!text) return std::unexpected("signature illisible");
    auto sig = parse_signature(*text);
    if (!sig) return std::unexpected(sig.error());
    // The key id is no proof, it just gives a clearer message than a failed verification would.
    if (sig->key_id != key.key_id) return std::unexpected("signature faite avec une autre clé");
    // The signed message is the raw 64 signature bytes followed directly by the comment. This
    // comes before the comparison below, so the comment is known to be authentic when it is read.
    if (!util::ed25519_verify(key.key, sig->signature + sig->trusted_comment,
                              sig->global_signature))
        return std::unexpected("commentaire de confiance non signé");
    if (sig->trusted_comment != expected_comment)
        return std::unexpected("paquet signé pour une autre version");
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("paquet illisible");
    util::Blake2b512 hash;
    std::vector<char> buf(1 << 20);
    // The last read usually comes up short and sets the stream's fail state, yet its bytes count:
    // gcount is used before the loop condition is tested again. The 1 MiB buffer keeps memory use
    // constant whatever the package size.
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0) hash.update(std::string_view(buf.data(), in.gcount()));
    }
    // Reaching the end also stops the loop; bad() singles out a real read error, which would
    // otherwise show up as a wrong signature.
    if (in.bad()) return std::unexpected("paquet illisible");
    if (!util::ed25519_verify(key.key, hash.raw_digest(), sig->signature))
        return std::unexpected("signature du paquet invalide");
    return {};
}

// Appends to the full name instead of replacing the extension: "App.AppImage" becomes
// "App.AppImage.precedent". Staying in the same folder lets install_appimage use a hard link.
fs::path precedent_path(const fs::path& appimage) {
    return fs::path(appimage.string() + ".precedent");
}

// ---- updater

std::expected<Updater, std::string> Updater::build(UpdaterOptions options) {
    if (options.endpoint.empty()) return std::unexpected("aucune adresse de mise à jour");
    auto key = parse_public_key(options.pubkey);
    if (!key) return std::unexpected(key.error());
    Updater u;
    u.options_ = std::move(options);
    u.key_ = *key;
    return u;
}

namespace {
constexpr std::size_t max_feed_bytes = 1 << 20;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    util::HttpRequest req;
    req.url = options_.endpoint;
    req.total_timeout = options_.check_timeout;
    // Connecting may not take longer than the whole check is allowed to.
    req.connect_timeout = std::min(req.connect_timeout, options_.check_timeout);
    req.max_body_bytes = max_feed_bytes;
    auto res = util::http_request(req);
    if (!res && res.error().kind == util::HttpError::Kind::TooLarge)
        return std::unexpected("flux de mise à jour trop volumineux");
    if (!res) return std::unexpected("flux de mise à jour injoignable : " + res.error().message);
    if (res->status != 200)
        return std::unexpected("le flux de mise à jour répond " + util::status_text(res->status));
    // With exceptions turned off, malformed JSON gives a discarded value, which is_object() then
    // rejects.
    auto feed = nlohmann::json::parse(res->body, nullptr, false);
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
        return std::unexpected("flux de mise à jour illisible");
    const std::string version = feed["version"];
    if (!parse_version(version)) return std::unexpected("version du flux illisible : " + version);
    // Decided before the packages are looked at, so an up-to-date program gets an empty result
    // even if the feed lists nothing for its kind.
    if (!is_newer(version, options_.current_version)) return std::optional<Update>{};
    const std::string kind(kind_name(options_.kind));
    auto packages = feed.find("packages");
    if (packages == feed.end() || !packages->is_object() || !packages->contains(kind))
        return std::unexpected("aucun paquet " + kind + " dans le flux");
    const auto& entry = (*packages)[kind];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
        !entry.contains("signature") || !entry["signature"].is_string())
        return std::unexpected("paquet " + kind + " mal décrit dans le flux");
    Update u;
    u.options_ = options_;
    u.key_ = key_;
    u.version_ = version;
    u.url_ = entry["url"];
    u.signature_ = entry["signature"];
    return std::optional<Update>(std::move(u));
}

namespace {

// Closes the descriptor on every return path. One object owns one descriptor: a copy would close
// the same number twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates the folder or accepts an existing one, provided it is a real directory owned by the
// effective user. An error from creating the parents is ignored because mkdir then fails and
// reports it.
std::expected<void, std::string> private_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("dossier de téléchargement impossible : " +
                               util::os_error_text(errno));
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the folder's place is refused even if it
    // leads to a directory.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return std::unexpected("dossier de téléchargement refusé : " + dir.string());
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected("dossier de téléchargement impossible : " +
                               util::os_error_text(errno));
    return {};
}

std::string random_tag() {
    std::uint64_t r = util::random_u64();
    // Six of the eight random bytes are used, giving 12 hexadecimal digits.
    return util::hex_encode(std::string_view(reinterpret_cast<const char*>(&r), 6));
}

// write may take fewer bytes than asked, so the rest is offered again until none is left; an
// interrupted call is simply retried.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Searches from the end, so the last Content-Length wins, whatever its letter case. A value that
// is not a plain number counts as no length at all.
std::optional<std::uint64_t> content_length(const util::Headers& headers) {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        std::string name = it->first;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "content-length") continue;
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
        if (ec == std::errc() && p == it->second.data() + it->second.size()) return v;
        return std::nullopt;
    }
    return std::nullopt;
}

// Whole multiples of 2^30 read as "1 Gio"; other sizes are given in bytes.
std::string size_text(std::uint64_t bytes) {
    if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " Gio";
    return std::to_string(bytes) + " octets";
}

}  // namespace

std::expected<fs::path, std::string> Update::download(const ChunkCallback& on_chunk) const {
    fs::path file;
    if (options_.kind == PackageKind::AppImage) {
        if (options_.appimage.empty()) return std::unexpected("emplacement de l'AppImage inconnu");
        // Placed beside the running AppImage because rename cannot cross file systems; the leading
        // dot hides it in ordinary listings.
        file = options_.appimage.parent_path() /
               ("." + options_.appimage.filename().string() + ".nouvelle-" + random_tag());
    } else {
        if (auto ok = private_folder(options_.cache_dir); !ok) return std::unexpected(ok.error());
        file = options_.cache_dir /
               ("paquet-" + random_tag() + "." + std::string(kind_name(options_.kind)));
    }
    // O_EXCL makes the call fail if the name already exists, even as a symbolic link, so the
    // download never writes into something that was there before.
    Fd out{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (out.fd < 0)
        return std::unexpected("fichier de téléchargement impossible : " +
                               util::os_error_text(errno));
    // Holds the first cause of failure. The callbacks set it before returning false, and the
    // checks after the request leave it alone, so the precise message is not replaced by the
    // general one for an aborted transfer.
    std::optional<std::string> failure;
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    const std::uint64_t limit = options_.max_package_bytes;
    util::HttpRequest req;
    req.url = url_;
    req.total_timeout = download_timeout_;
    // Covers what the header check cannot: a server that announces no length or sends more than it
    // announced.
    req.max_body_bytes = limit;
    req.on_headers = [&](long status, const util::Headers& headers) {
        if (status < 200 || status > 299) {
            failure = "le serveur répond " + util::status_text(status);
            return false;
        }
        total = content_length(headers);
        if (total && *total > limit) {
            failure = "paquet trop volumineux (plus de " + size_text(limit) + ")";
            return false;
        }
        // An announced zero is treated as unknown, so the progress callback never gets a total of
        // 0 and the final length check is skipped.
        if (total && *total == 0) total.reset();
        return true;
    };
    req.on_data = [&](std::string_view piece) {
        if (!write_all(out.fd, piece)) {
            failure = "écriture du paquet impossible : " + util::os_error_text(errno);
            return false;
        }
        received += piece.size();
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
    };
    auto res = util::http_request(req);
    if (!failure && !res)
        failure = res.error().kind == util::HttpError::Kind::TooLarge
                      ? "paquet trop volumineux (plus de " + size_text(limit) + ")"
                      : res.error().message;
    if (!failure && total && received != *total) failure = "téléchargement incomplet";
    // Forces the data to disk before success is reported, as the file may soon be renamed over the
    // working AppImage.
    if (!failure && ::fsync(out.fd) != 0)
        failure = "écriture du paquet impossible : " + util::os_error_text(errno);
    ::close(out.fd);
    // Keeps the destructor from closing that number again, as it may by then belong to another
    // file.
    out.fd = -1;
    if (failure) {
        std::error_code ec;
        fs::remove(file, ec);
        return std::unexpected(*failure);
    }
    return file;
}

namespace {

std::expected<void, std::string> install_appimage(const fs::path& file, const fs::path& target) {
    // The download was created 0600; it needs the execute bit before it takes the AppImage's
    // place.
    if (::chmod(file.c_str(), 0755) != 0)
        return std::unexpected("paquet non rendu exécutable : " + util::os_error_text(errno));
    const fs::path previous = precedent_path(target);
    // link fails if its new name exists, so an older saved version is removed first; having none
    // is fine.
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("version précédente non gardée : " + util::os_error_text(errno));
    // The running file stays reachable as .precedent until the new version has started.
    if (::link(target.c_str(), previous.c_str()) != 0)
        return std::unexpected("version précédente non gardée : " + util::os_error_text(errno));
    // The rename swaps the target's name in one step, so the path always leads to a complete file,
    // old or new. The old contents stay alive through the hard link made above.
    if (::rename(file.c_str(), target.c_str()) != 0) {
        // Saved at once, because the unlink below may overwrite errno.
        const int err = errno;
        ::unlink(previous.c_str());
        return std::unexpected("remplacement de l'AppImage impossible : " +
                               util::os_error_text(err));
    }
    return {};
}

// Runs the installer through pkexec, which asks for the administrator's authorization; the time
// spent at that prompt counts towards the limit.
std::expected<void, std::string> install_system_package(const fs::path& file, PackageKind kind,
                                                        std::chrono::milliseconds limit) {
    util::Command cmd;
    if (kind == PackageKind::Deb)
        cmd.argv = {"pkexec", "dpkg", "-i", file.string()};
    else
        cmd.argv = {"pkexec", "rpm", "-U", file.string()};
    auto out = util::run_process(cmd, {}, limit);
    if (!out) return std::unexpected(out.error());
    if (out->timed_out) return std::unexpected("l'installateur ne répond pas");
    // pkexec uses 126 when the dialog is dismissed and 127 when authorization is not obtained, so
    // these are not reported as package errors.
    if (out->status == 126 || out->status == 127)
        return std::unexpected("installation refusée (authentification)");
    if (out->status != 0)
        return std::unexpected("l'installateur a échoué (code " + std::to_string(out->status) +
                               ")");
    return {};
}

}  // namespace

std::expected<void, std::string> Update::install(const fs::path& file) const {
    // The expected comment is built from this update's own version and kind. If verification
    // fails, no installation step runs, but the file is still deleted below.
    auto result =
        verify_package(file, signature_, key_, trusted_comment_for(version_, options_.kind));
    if (result) {
        if (options_.kind == PackageKind::AppImage)
            result = install_appimage(file, options_.appimage);
        else
            result = install_system_package(file, options_.kind, options_.install_timeout);
    }
    // Collects a removal error without reporting it: the caller gets the installation's result
    // either way.
    std::error_code ec;
    fs::remove(file, ec);  // already renamed away after an AppImage installation
    return result;
}

}  // namespace lumova::shell::updater
