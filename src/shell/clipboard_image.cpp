/*
 * Turns the clipboard's PNG into tightly packed RGBA pixels. The bytes come from read_selection,
 * pass through a gdk-pixbuf loader and are copied row by row into a ClipboardImage. No content,
 * undecodable data and an unsupported pixel layout all give an empty optional.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <memory>

#include "shell/app.hpp"
#include "shell/clipboard_read.hpp"

namespace lumova::shell {

namespace {

struct PixbufDeleter {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
struct LoaderDeleter {
    void operator()(GdkPixbufLoader* l) const {
        // A loader must be closed before its last reference goes, even after a failed write;
        // closing it a second time does nothing.
        gdk_pixbuf_loader_close(l, nullptr);
        g_object_unref(l);
    }
};

// Decoding runs on the caller's thread: a large screenshot must not stall the GUI.
std::optional<ClipboardImage> decode_png(const std::string& png) {
    std::unique_ptr<GdkPixbufLoader, LoaderDeleter> loader(
        gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return std::nullopt;
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                 png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        return std::nullopt;
    }
    // The loader owns this pixbuf, so the pixels must be copied out before the loader goes out of
    // scope.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::nullopt;
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return std::nullopt;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    ClipboardImage out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    char* dst = out.rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows may end in padding, so the stride gives their start: 3 RGB pixels fill 9 bytes, but
        // with a stride of 12 row 1 starts at byte 12.
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* px = row + static_cast<std::size_t>(x) * channels;
            *dst++ = static_cast<char>(px[0]);
            *dst++ = static_cast<char>(px[1]);
            *dst++ = static_cast<char>(px[2]);
            *dst++ = static_cast<char>(channels == 4 ? px[3] : 0xff);
        }
    }
    return out;
}

}  // namespace

std::optional<ClipboardImage> App::read_clipboard_image() const {
    auto bytes = read_selection(SelectionKind::Png);
    if (!bytes) return std::nullopt;
    return decode_png(*bytes);
}

}  // namespace lumova::shell
