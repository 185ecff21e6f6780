#pragma once
// The updater: the signed feed (latest.json), version comparison, the package streamed into a
// private file, its detached signature checked against the build's public key, and the
// installation for each package kind. No display: the update task drives it from a worker.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::shell::updater {

enum class PackageKind { AppImage, Deb, Rpm };
std::string_view kind_name(PackageKind kind);
std::optional<PackageKind> kind_from_name(std::string_view name);
// AppImage when $APPIMAGE is set, else the kind the build was packaged as.
PackageKind our_package_kind();

// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]); build metadata is ignored.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as a is lower, equal or greater than b.
int compare_versions(const Version& a, const Version& b);
// True only when both parse and `candidate` is strictly greater.
bool is_newer(std::string_view candidate, std::string_view current);

// The verifying key: the key line of a two-line public-key file (Base64 of the file).
struct PublicKey {
    std::string key_id;  // 8 bytes
    std::string key;     // 32 bytes of Ed25519
};
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// A detached signature of the pre-hashed form: Ed25519 over the file's BLAKE2b-512, then a
// global signature over that signature and the trusted comment.
struct PackageSignature {
    std::string key_id;
    std::string signature;
    std::string trusted_comment;
    std::string global_signature;
};
std::expected<PackageSignature, std::string> parse_signature(std::string_view text);
// The file against the signature (Base64 of the signature file, as the feed carries it); the
// trusted comment must be exactly `expected_comment`.
std::expected<void, std::string> verify_package(const std::filesystem::path& file,
                                                std::string_view signature_base64,
                                                const PublicKey& key,
                                                std::string_view expected_comment);
// "lumova {version} {kind}": what a package's trusted comment says.
std::string trusted_comment_for(std::string_view version, PackageKind kind);

inline constexpr std::uint64_t default_max_package_bytes = 1ull << 30;

struct UpdaterOptions {
    std::string endpoint;  // address of latest.json
    std::string pubkey;    // Base64 of the public-key file
    std::string current_version;
    PackageKind kind = PackageKind::Deb;
    std::chrono::milliseconds check_timeout{10'000};
    // deb/rpm: where the package is downloaded (made 0700).
    std::filesystem::path cache_dir;
    // AppImage: the running file ($APPIMAGE); the package is downloaded beside it.
    std::filesystem::path appimage;
    std::uint64_t max_package_bytes = default_max_package_bytes;
    std::chrono::milliseconds install_timeout{900'000};
};

// Called per received piece: its length and the total when the server announced one.
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Update {
public:
    const std::string& version() const { return version_; }
    void set_download_timeout(std::chrono::milliseconds t) { download_timeout_ = t; }
    // Streams the package into a new private file and gives its path; nothing is left behind on
    // failure.
    std::expected<std::filesystem::path, std::string> download(const ChunkCallback& on_chunk) const;
    // Verifies the downloaded file, then installs that same file. The file is gone afterwards
    // (renamed into place for an AppImage, deleted otherwise).
    std::expected<void, std::string> install(const std::filesystem::path& file) const;

private:
    friend class Updater;
    UpdaterOptions options_;
    PublicKey key_;
    std::string version_, url_, signature_;
    std::chrono::milliseconds download_timeout_{900'000};
};

class Updater {
public:
    // Fails without an endpoint or with an invalid public key.
    static std::expected<Updater, std::string> build(UpdaterOptions options);
    // Nothing when the feed offers no greater version for our kind.
    std::expected<std::optional<Update>, std::string> check() const;
    const UpdaterOptions& options() const { return options_; }

private:
    UpdaterOptions options_;
    PublicKey key_;
};

// The file an AppImage keeps its previous version in until the new one has started.
std::filesystem::path precedent_path(const std::filesystem::path& appimage);

}  // namespace lumova::shell::updater
