// A picture's size read from its header only: real small encodings of every format, headers
// that claim a huge size over a scrap of data, and starts too short to tell.
#include "media/picture_size.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <string>
#include <vector>

#include "hostile_pictures.hpp"

using namespace lumova;
using lumova::testing::PictureBytes;

namespace {

// A flat baseline JPEG of w x h. When the encoder fails the result is empty, which the size test
// asserts against before it peeks.
PictureBytes jpeg_of(int w, int h) {
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3, 90);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    PictureBytes bytes;
    if (tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) == 0)
        bytes.assign(out, out + size);
    // The buffer belongs to turbojpeg, so its bytes are copied out first and it is released with
    // tjFree, also after a failed call that had already allocated it.
    if (out) tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// A flat WebP in either coding. The encoder returns a length of 0 on failure, which gives an empty
// result.
PictureBytes webp_of(int w, int h, bool lossless) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 120);
    std::uint8_t* out = nullptr;
    const std::size_t n = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &out)
                                   : WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &out);
    PictureBytes bytes(out, out + n);
    WebPFree(out);
    return bytes;
}

// Only the signature, the screen descriptor and the trailer, with no image at all. Sides are
// stored low byte first: 640 is 0x0280 and becomes 0x80, 0x02.
PictureBytes gif_header(std::uint16_t w, std::uint16_t h) {
    PictureBytes b = {'G', 'I', 'F', '8', '9', 'a'};
    b.insert(b.end(), {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
                       0, 0, 0, ';'});
    return b;
}

}  // namespace

TEST(PeekPictureSize, EveryFormatTellsItsSizeFromItsHeader) {
    const struct {
        const char* name;
        PictureBytes bytes;
        std::uint32_t width, height;
    } cases[] = {
        {"png", lumova::testing::png_claiming(30000, 30000), 30000, 30000},
        {"jpeg", jpeg_of(37, 21), 37, 21},
        {"progressive jpeg", lumova::testing::progressive_jpeg_claiming(12000, 9000, false), 12000,
         9000},
        {"gif", gif_header(640, 480), 640, 480},
        {"webp lossy", webp_of(33, 17, false), 33, 17},
        {"webp lossless", webp_of(19, 45, true), 19, 45},
        {"webp canvas", lumova::testing::animated_webp_canvas(16000, 12000), 16000, 12000},
    };
    for (const auto& c : cases) {
        // Tells a failed encoder apart from a failed peek.
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        const auto size = media::peek_picture_size(c.bytes);
        ASSERT_TRUE(size) << c.name;
        EXPECT_EQ(*size, (media::PeekedSize{c.width, c.height})) << c.name;
        // The start of the file is enough: a transfer can be judged before it is whole.
        const std::size_t head = std::min<std::size_t>(c.bytes.size(), 700);
        // The prefix must give the same answer as the whole file. The minimum above keeps first()
        // within its bounds: the 14-byte GIF is passed whole.
        EXPECT_EQ(media::peek_picture_size(std::span(c.bytes).first(head)), size) << c.name;
    }
}

TEST(PeekPictureSize, NothingFromOtherBytesOrAStartTooShort) {
    const auto png = lumova::testing::png_claiming(10, 10);
    const auto jpeg = jpeg_of(8, 8);
    // At 24 bytes this is as long as a PNG up to the end of its height, so it is the content that
    // must be refused here and not the length.
    const PictureBytes text = {'b', 'o', 'n', 'j', 'o', 'u', 'r', ' ', 'l', 'e', ' ', 'm',
                               'o', 'n', 'd', 'e', ' ', '!', '!', '!', '!', '!', '!', '!'};
    // The PNG cut keeps 8 bytes of signature, 4 of chunk length, 4 of type and 4 of width, 20 in
    // all. The last entry stops right after its chunk name, before any size could be read.
    const std::vector<PictureBytes> cases = {
        {},
        text,
        PictureBytes(png.begin(), png.begin() + 20),  // the IHDR chunk cut before the height
        PictureBytes(jpeg.begin(), jpeg.begin() + 4),
        {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 2, 3, 4, 5, 6},  // a scan before any frame
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_FALSE(media::peek_picture_size(cases[i])) << "case " << i;
}

TEST(PeekPictureSize, TheDecodedLimitCountsFourBytesAPixel) {
    EXPECT_TRUE(media::within_decoded_limit({11000, 11000}));  // 484 MB
    EXPECT_TRUE(media::within_decoded_limit({16384, 8192}));   // exactly 512 MiB
    // One more row of 16384 pixels adds 65,536 bytes to a picture that filled the limit exactly,
    // so the limit itself is still allowed and anything above it is not.
    EXPECT_FALSE(media::within_decoded_limit({16384, 8193}));
    EXPECT_FALSE(media::within_decoded_limit({12000, 12000}));  // 576 MB
    EXPECT_FALSE(media::within_decoded_limit({30000, 30000}));
    // A zero side is refused in its own right, since its product of 0 bytes would pass a plain
    // comparison with the limit.
    EXPECT_FALSE(media::within_decoded_limit({0, 100}));
}
