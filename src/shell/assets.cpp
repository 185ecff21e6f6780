/*
 * Turns the path a page asks for into the bytes and content type to serve. resolve_asset tries a
 * short list of keys against an AssetSource, and the content type follows the key that matched,
 * not the path requested. The two sources, a GResource bundle and a map, both return copies.
 */
#include "shell/assets.hpp"

#include <array>

namespace lumova::shell {

namespace {

// Looks for the dot in the last path segment only: "/v1.2/readme" has no extension, rather than
// "2/readme".
std::string_view extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
        {"html", "text/html"},        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"}, {"map", "application/json"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},       {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},      {"icns", "image/icns"},       {"woff2", "font/woff2"},
        {"woff", "font/woff"},        {"ttf", "font/ttf"},          {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    }};
    auto ext = extension_of(key);
    for (auto [e, type] : types) {
        // Only the key's side is lowercased, so the table's entries must stay lowercase; the size
        // check keeps std::equal within `e`.
        if (ext.size() == e.size() &&
            std::equal(ext.begin(), ext.end(), e.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
            return std::string(type);
        }
    }
    return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset(const AssetSource& assets, std::string_view request_path) {
    std::string path(request_path);
    if (!path.empty() && path.front() == '/') {
        path.erase(0, 1);
    }
    if (path.empty()) {
        path = "index.html";
    }
    // The first hit wins: "/about" tries "/about", "/about.html", "/about/index.html", then
    // "/index.html". An unknown path therefore gets the start page, and nullopt means that even
    // this is absent.
    const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
    for (const auto& c : candidates) {
        std::string key = "/" + c;
        if (auto bytes = assets.lookup(key)) {
            return ServedAsset{key, std::move(*bytes), content_type_for(key)};
        }
    }
    return std::nullopt;
}

// Takes a reference of its own, which the destructor gives back.
GResourceAssets::GResourceAssets(GResource* resource, std::string prefix)
    : resource_(g_resource_ref(resource)), prefix_(std::move(prefix)) {}

GResourceAssets::~GResourceAssets() { g_resource_unref(resource_); }

std::optional<std::string> GResourceAssets::lookup(std::string_view key) const {
    std::string full = prefix_ + std::string(key);
    // A path that walks out of the folder never names an entry; refuse it plainly.
    if (full.find("/../") != std::string::npos || full.find("//") != std::string::npos) {
        return std::nullopt;
    }
    GBytes* bytes =
        g_resource_lookup_data(resource_, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        return std::nullopt;
    }
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copied before the unref, since `data` belongs to `bytes`; an empty entry may give a null
    // pointer.
    std::string out(data ? data : "", size);
    g_bytes_unref(bytes);
    return out;
}

std::optional<std::string> MapAssets::lookup(std::string_view key) const {
    // Keys must match exactly, including the leading slash resolve_asset puts on.
    auto it = files_.find(key);
    if (it == files_.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace lumova::shell
