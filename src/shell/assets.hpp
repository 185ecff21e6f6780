#pragma once
// Serving the embedded pages: which entry answers a request path, and with what content type.
#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_context.hpp"

namespace lumova::shell {

struct ServedAsset {
    std::string key;  // the entry that answered ("/index.html" for the fallback)
    std::string bytes;
    std::string content_type;
};

// Looks up, in order, the path itself, the path + ".html", the path + "/index.html" and finally
// "index.html" (one leading "/" removed first; an empty path is "index.html"). nullopt only when
// not even the entry document exists.
std::optional<ServedAsset> resolve_asset(const AssetSource& assets, std::string_view request_path);

// The content type named by the key's extension.
std::string content_type_for(std::string_view key);

// Assets compiled into the program as a GResource, stored under `prefix` (no trailing "/").
class GResourceAssets final : public AssetSource {
public:
    GResourceAssets(GResource* resource, std::string prefix);
    ~GResourceAssets() override;
    std::optional<std::string> lookup(std::string_view key) const override;

private:
    GResource* resource_;
    std::string prefix_;
};

// Assets held in memory (tests, fallbacks).
class MapAssets final : public AssetSource {
public:
    explicit MapAssets(std::map<std::string, std::string, std::less<>> files)
        : files_(std::move(files)) {}
    std::optional<std::string> lookup(std::string_view key) const override;

private:
    std::map<std::string, std::string, std::less<>> files_;
};

}  // namespace lumova::shell
