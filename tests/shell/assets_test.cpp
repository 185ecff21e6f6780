/*
 * Checks how a page path is turned into a stored asset and its content type. An in-memory
 * MapAssets stands behind resolve_asset, which tries several keys and falls back to "/index.html";
 * content_type_for is then checked alone on the key's extension.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

using lumova::shell::content_type_for;
using lumova::shell::MapAssets;
using lumova::shell::resolve_asset;

TEST(Assets, LookupFallsBackInOrderToTheEntryDocument) {
    MapAssets assets({{"/index.html", "entrée"},
                      {"/assets/popup-window-DhGc7jF3.js", "module du bandeau"},
                      {"/guide.html", "guide"},
                      {"/aide/index.html", "aide"}});
    struct Case {
        const char* path;
        const char* key;
    };
    // "/aide" shows the order: neither "/aide" nor "/aide.html" is an entry, so "/aide/index.html"
    // is served. "/nulle/part" matches none of these forms and ends at "/index.html". A missing
    // leading slash or a doubled one makes no difference.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/popup-window-DhGc7jF3.js", "/assets/popup-window-DhGc7jF3.js"},
        {"assets/popup-window-DhGc7jF3.js", "/assets/popup-window-DhGc7jF3.js"},
        {"/guide", "/guide.html"},
        {"/aide", "/aide/index.html"},
        {"/aide/", "/index.html"},  // "aide/" + ".html" and "aide//index.html" are no entries
        {"/nulle/part", "/index.html"},
        {"/assets/absent.js", "/index.html"},
        {"//index.html", "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = resolve_asset(assets, c.path);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
    }
    // Needs no check before it is dereferenced: the table above has already stopped the test if
    // this path gave nothing.
    auto module = resolve_asset(assets, "/assets/popup-window-DhGc7jF3.js");
    EXPECT_EQ(module->bytes, "module du bandeau");
    EXPECT_EQ(module->content_type, "text/javascript");

    MapAssets empty({});
    // Without "/index.html" the last fallback is missing as well, so there is no result.
    EXPECT_FALSE(resolve_asset(empty, "/"));
}

TEST(Assets, ContentTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-BJ9NY8os.js", "text/javascript"},
        {"/assets/index-FXO9E7FN.css", "text/css"},
        {"/assets/sablier-B6mfRNVu.png", "image/png"},
        {"/assets/fete-anime-D2Gj78Vr.webp", "image/webp"},
        {"/assets/es-d5m8M5h8.svg", "image/svg+xml"},
        {"/assets/inter-latin.woff2", "font/woff2"},
        {"/assets/sora-600.woff", "font/woff"},
        {"/assets/photo.JPG", "image/jpeg"},
        {"/assets/x.gif", "image/gif"},
        {"/assets/data.json", "application/json"},
        {"/assets/sans-extension", "application/octet-stream"},
        {"/assets.d/fichier", "application/octet-stream"},
    };
    // The extension is matched in any case (".JPG"), and a dot in a folder name, as in
    // "/assets.d/fichier", does not count as one.
    for (auto [key, type] : cases) {
        EXPECT_EQ(content_type_for(key), type) << key;
    }
}
