// Photos as phones store them: the sensor's rows plus an EXIF orientation tag. The fixtures
// under fixtures/ were made by ImageMagick 6.9.11-60 (a 60 x 40 picture, red block top left,
// blue block bottom right, and a 1200 x 800 one with the same layout) and tagged with
// exiftool 12.57 (`exiftool -n -Orientation=N`); fixtures/source/make-fixtures.sh remakes them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "media/picture.hpp"

namespace lumova::media {
namespace {

Bytes fixture(const std::string& name) {
    std::ifstream in(std::string(LUMOVA_SOURCE_DIR) + "/tests/media/fixtures/" + name,
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    return Bytes(bytes.begin(), bytes.end());
}

enum class Colour { Red, Blue, White, Other };

Colour colour_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = &p.pixels[(std::size_t(y) * p.width + x) * 3];
    if (px[0] > 180 && px[1] < 80 && px[2] < 80) return Colour::Red;
    if (px[0] < 80 && px[1] < 80 && px[2] > 180) return Colour::Blue;
    if (px[0] > 200 && px[1] > 200 && px[2] > 200) return Colour::White;
    return Colour::Other;
}

struct OrientationCase {
    std::string file;
    std::optional<unsigned> tag;
    std::uint32_t width, height;
    // Where the red and the blue block are shown (a point inside each).
    std::uint32_t red_x, red_y, blue_x, blue_y;
};

TEST(PhotoOrientation, TurnedUprightWhenDecoded) {
    const OrientationCase cases[] = {
        {"plain.jpg", 1, 60, 40, 10, 10, 50, 30},
        {"orient3.jpg", 3, 60, 40, 50, 30, 10, 10},
        {"orient6.jpg", 6, 40, 60, 30, 10, 10, 50},
        {"orient8.jpg", 8, 40, 60, 10, 50, 30, 10},
    };
    for (const OrientationCase& c : cases) {
        const Bytes bytes = fixture(c.file);
        EXPECT_EQ(jpeg_exif_orientation(bytes), c.tag) << c.file;
        auto picture = decode_picture(bytes);
        ASSERT_TRUE(picture) << c.file;
        EXPECT_EQ(picture->width, c.width) << c.file;
        EXPECT_EQ(picture->height, c.height) << c.file;
        EXPECT_EQ(colour_at(*picture, c.red_x, c.red_y), Colour::Red) << c.file;
        EXPECT_EQ(colour_at(*picture, c.blue_x, c.blue_y), Colour::Blue) << c.file;

        // As stored, every one of them is the same 60 x 40 picture.
        auto stored = decode_picture(bytes, ExifOrientation::Ignore);
        ASSERT_TRUE(stored) << c.file;
        EXPECT_EQ(stored->width, 60u) << c.file;
        EXPECT_EQ(colour_at(*stored, 10, 10), Colour::Red) << c.file;
    }
}

// An upright tag leaves the pixels exactly as they were decoded before orientations were read.
TEST(PhotoOrientation, UprightPhotoUnchanged) {
    const Bytes bytes = fixture("plain.jpg");
    auto oriented = decode_picture(bytes);
    auto stored = decode_picture(bytes, ExifOrientation::Ignore);
    ASSERT_TRUE(oriented && stored);
    EXPECT_EQ(oriented->pixels, stored->pixels);
    EXPECT_EQ(encode_model_jpeg(*oriented), encode_model_jpeg(*stored));
}

// The model's picture is turned before it is fitted within 896 x 896.
TEST(PhotoOrientation, ModelPictureOfASidewaysPhoto) {
    auto picture = decode_picture(fixture("orient6-1200x800.jpg"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 800u);
    EXPECT_EQ(picture->height, 1200u);
    auto jpeg = encode_model_jpeg(*picture);
    ASSERT_TRUE(jpeg);
    auto model = decode_picture(*jpeg);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->width, 597u);
    EXPECT_EQ(model->height, 896u);
    EXPECT_EQ(colour_at(*model, 597 - 60, 60), Colour::Red);
    EXPECT_EQ(colour_at(*model, 60, 896 - 60), Colour::Blue);
}

TEST(PhotoOrientation, InvalidTagsChangeNothing) {
    Picture p;
    p.width = 2;
    p.height = 1;
    p.pixels = {1, 2, 3, 4, 5, 6};
    for (unsigned tag : {0u, 1u, 9u, 65535u})
        EXPECT_EQ(apply_exif_orientation(p, tag).pixels, p.pixels);
    EXPECT_EQ(apply_exif_orientation(p, 2).pixels, (Bytes{4, 5, 6, 1, 2, 3}));
    const Picture turned = apply_exif_orientation(p, 6);
    EXPECT_EQ(turned.width, 1u);
    EXPECT_EQ(turned.height, 2u);
    EXPECT_EQ(turned.pixels, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(jpeg_exif_orientation(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00}), std::nullopt);
}

}  // namespace
}  // namespace lumova::media
