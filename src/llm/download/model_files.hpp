#pragma once
// The two model files, where they live and how one is fetched: resumed from its partial file
// (only while the server still serves the version it began), checked, synced and moved into
// place.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lumova::llm {

struct ModelFile {
    std::string name;
    std::string url;
    std::string sha256;  // 64 lower-case hexadecimal characters; empty: only the size is checked
    std::uint64_t size = 0;
};

struct ModelFiles {
    ModelFile main;    // the model
    ModelFile module;  // the audio and image module, in the `audio` folder
};

// The table fixed at build time (hub address and digests are build settings).
const ModelFiles& builtin_model_files();
// The table in use: the built-in one unless a test installed its own (small files).
ModelFiles active_model_files();
void set_active_model_files(std::optional<ModelFiles> files);

std::filesystem::path partial_path(const std::filesystem::path& final_path);
// Beside the partial file: the validator (ETag or Last-Modified) of the response its first byte
// came from, which a resumed request sends as If-Range.
std::filesystem::path validator_path(const std::filesystem::path& partial);

std::expected<std::filesystem::path, std::string> get_models_dir();
std::expected<std::filesystem::path, std::string> get_mmproj_path();
bool path_exists(const std::filesystem::path& path);

struct DownloadLimits {
    // A connection must be made within this time.
    std::chrono::milliseconds connect = std::chrono::seconds(30);
    // The download stops after this long below `stall_bytes` per second (the partial file
    // stays): a server dripping a few bytes holds it no longer than one sending nothing.
    std::chrono::seconds stall = std::chrono::seconds(60);
    long stall_bytes = 1024;
};

// Blocking. `progress` gets the bytes of this file now on disk. A French text on failure.
std::expected<void, std::string> download_model_file(
    const std::filesystem::path& dir, const ModelFile& file,
    const std::function<void(std::uint64_t)>& progress, const DownloadLimits& limits = {});

std::expected<std::string, std::string> hash_file_sha256(const std::filesystem::path& path);
void remove_stale_models(const std::filesystem::path& dir, const std::filesystem::path& kept);

// Whole seconds bucketed for telemetry: "<1min", "1-5min", "5-15min", "15min+".
std::string duration_bucket(std::uint64_t seconds);

// Everything stored under a path, each directory counted once (links are followed).
std::uint64_t get_dir_size(const std::filesystem::path& path);

// The interval of progress updates of the engine status.
inline constexpr std::chrono::milliseconds download_progress_interval{250};

}  // namespace lumova::llm
