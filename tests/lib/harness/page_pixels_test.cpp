// The pixel rule of the page captures on the WebKitGTK side: more than 0.05 % of the pixels with
// a channel off by more than 32 (straight alpha, alpha included) fails; a size change fails.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "page_states.hpp"

namespace {

struct Change {
    const char* name;
    int pixels;   // how many pixels of the 100 × 100 picture change
    int delta;    // by how much in the changed channel
    int channel;  // 0 red, 1 green, 2 blue, 3 alpha
    bool differs;
};

std::filesystem::path write_png(const std::string& name, int width, int height, int pixels,
                                int delta, int channel) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int i = 0; i < width * height; ++i) {
        // Opaque mid grey; cairo holds premultiplied ARGB in native order.
        std::uint32_t a = 255, r = 120, g = 120, b = 120;
        if (i < pixels) {
            if (channel == 0) r += delta;
            if (channel == 1) g += delta;
            if (channel == 2) b += delta;
            if (channel == 3) {
                a -= delta;
                r = r * a / 255, g = g * a / 255, b = b * a / 255;
            }
        }
        auto* px = reinterpret_cast<std::uint32_t*>(data + (i / width) * stride) + i % width;
        *px = a << 24 | r << 16 | g << 8 | b;
    }
    cairo_surface_mark_dirty(s);
    auto path = std::filesystem::temp_directory_path() /
                ("lumova-pixels-" + std::to_string(::getpid()) + "-" + name + ".png");
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    return path;
}

}  // namespace

TEST(PagePixels, TheRuleCountsPixelsOffByMoreThan32) {
    const auto reference = write_png("reference", 100, 100, 0, 0, 0);
    // 10,000 pixels: five may differ (0.05 %), six may not.
    const Change cases[] = {
        {"same", 0, 0, 0, false},           {"five-far", 5, 100, 0, false},
        {"six-far", 6, 100, 1, true},       {"many-by-32", 10000, 32, 2, false},
        {"many-by-33", 10000, 33, 2, true}, {"six-alpha", 6, 120, 3, true},
    };
    for (const auto& c : cases) {
        const auto capture = write_png(c.name, 100, 100, c.pixels, c.delta, c.channel);
        EXPECT_EQ(!lumova::test::compare_png(reference, capture).empty(), c.differs) << c.name;
        std::filesystem::remove(capture);
    }
    const auto wider = write_png("wider", 101, 100, 0, 0, 0);
    EXPECT_EQ(lumova::test::compare_png(reference, wider), "size 101 × 100, reference 100 × 100");
    EXPECT_NE(lumova::test::compare_png(reference.string() + ".absent", wider).find("no reference"),
              std::string::npos);
    std::filesystem::remove(wider);
    std::filesystem::remove(reference);
}

// The main window's captures leave out the columns of its fading overlay scrollbar, and only them.
TEST(PagePixels, ColumnsLeftOutAtTheRightEdgeAreNotCounted) {
    const auto reference = write_png("stripe-reference", 100, 100, 0, 0, 0);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 120 / 255.0, 120 / 255.0, 120 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 88, 0, 12, 100);  // the right 12 columns, from top to bottom
    cairo_fill(cr);
    cairo_destroy(cr);
    const auto capture = std::filesystem::temp_directory_path() /
                         ("lumova-pixels-" + std::to_string(::getpid()) + "-stripe.png");
    cairo_surface_write_to_png(s, capture.c_str());
    cairo_surface_destroy(s);
    EXPECT_FALSE(lumova::test::compare_png(reference, capture).empty());
    EXPECT_FALSE(lumova::test::compare_png(reference, capture, 11).empty());
    EXPECT_EQ(lumova::test::compare_png(reference, capture, 12), "");
    std::filesystem::remove(capture);
    std::filesystem::remove(reference);
}
