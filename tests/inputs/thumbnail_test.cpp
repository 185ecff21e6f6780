// Thumbnails are kept for the last pictures described and made side by side for the others: each
// file of an entry must still get its own, in entry order, however often the entry is described.
#include <gtest/gtest.h>

#include "inputs/store.hpp"
#include "media/picture.hpp"
#include "util/encoding.hpp"

namespace lumova::inputs {
namespace {

CapturedFile picture(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    media::Picture p{w, h, documents::Bytes(std::size_t(w) * h * 3, shade)};
    auto jpeg = media::encode_jpeg(p, 90);
    EXPECT_TRUE(jpeg);
    const std::string name = std::to_string(w) + "x" + std::to_string(h) + ".jpg";
    return CapturedFile{
        name, "/d/" + name,
        documents::FileContent{documents::Image{jpeg.value_or(documents::Bytes{})}}};
}

// The size of a thumbnail's picture.
std::pair<std::uint32_t, std::uint32_t> size_of(const nlohmann::ordered_json& thumbnail) {
    const std::string uri = thumbnail.get<std::string>();
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(uri.starts_with(prefix));
    auto bytes = util::base64_decode(uri.substr(prefix.size()));
    if (!bytes) return {0, 0};
    auto p = media::decode_picture(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!p) return {0, 0};
    return {p->width, p->height};
}

TEST(Thumbnails, EachPictureKeepsItsOwnAcrossDescriptions) {
    // More pictures than are kept, each of a shape of its own, with a text between them.
    const struct {
        std::uint32_t w, h;
        std::pair<std::uint32_t, std::uint32_t> thumb;
    } shapes[] = {{240, 120, {120, 60}}, {120, 240, {60, 120}}, {300, 300, {120, 120}},
                  {40, 30, {120, 90}},   {480, 120, {120, 30}}, {90, 180, {60, 120}}};
    std::vector<CapturedFile> files;
    std::uint8_t shade = 10;
    for (const auto& s : shapes) {
        files.push_back(picture(s.w, s.h, shade += 20));
        files.push_back(CapturedFile{"a.txt", "/d/a.txt",
                                     documents::FileContent{documents::Document{"un mot"}}});
    }
    const auto first = describe_files(files, EntrySource::Selection);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto again = describe_files(files, EntrySource::Selection);
        EXPECT_EQ(again, first);
        for (std::size_t i = 0; i < std::size(shapes); ++i) {
            const auto& f = again["files"][2 * i];
            ASSERT_FALSE(f["thumbnail"].is_null()) << i;
            EXPECT_EQ(size_of(f["thumbnail"]), shapes[i].thumb) << i;
            EXPECT_TRUE(again["files"][2 * i + 1]["thumbnail"].is_null());
        }
        // A shuffled entry: the kept thumbnails follow their pictures.
        std::rotate(files.begin(), files.begin() + 2, files.end());
        const auto turned = describe_files(files, EntrySource::Selection);
        for (std::size_t i = 0; i < std::size(shapes); ++i)
            EXPECT_EQ(size_of(turned["files"][2 * i]["thumbnail"]),
                      shapes[(i + 1) % std::size(shapes)].thumb);
        std::rotate(files.begin(), files.end() - 2, files.end());
    }
    // One picture alone goes through the same store of thumbnails.
    const auto& image = std::get<documents::Image>(*files[4].file_content());
    EXPECT_EQ(thumbnail_of(image.jpeg), first["files"][4]["thumbnail"].get<std::string>());
}

}  // namespace
}  // namespace lumova::inputs
