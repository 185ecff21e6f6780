// The pages the program serves are the built ones: the bootstrap and each window's own chunk are
// in its GResource, not the one-page stand-in a core-only build embeds.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/generated_context.hpp"

using namespace lumova::lib;

namespace {

std::vector<std::string> served_assets() {
    std::vector<std::string> names;
    char** children = g_resources_enumerate_children("/io/lumova/desktop/pages/assets/",
                                                     G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (char** c = children; c && *c; ++c) names.emplace_back(*c);
    g_strfreev(children);
    return names;
}

}  // namespace

TEST(EmbeddedPages, HoldTheBootstrapAndEachWindowsChunk) {
    auto assets = embedded_assets();
    ASSERT_TRUE(assets.files);
    auto index = assets.files->lookup("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->find("n'ont pas été construites"), std::string::npos) << *index;

    const auto names = served_assets();
    // The bootstrap the document loads, then the bar's and the main window's chunks it fetches.
    for (std::string prefix : {"index-", "popup-window-", "main-window-"}) {
        std::string found;
        for (const auto& n : names)
            if (n.starts_with(prefix) && n.ends_with(".js")) found = n;
        ASSERT_FALSE(found.empty()) << prefix << "*.js missing from the served pages";
        auto chunk = assets.files->lookup("/assets/" + found);
        ASSERT_TRUE(chunk) << found;
        EXPECT_GT(chunk->size(), 1000u) << found;
        if (prefix == "index-") EXPECT_NE(index->find("/assets/" + found), std::string::npos);
    }
}
