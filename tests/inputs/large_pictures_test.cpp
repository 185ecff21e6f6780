// The largest photos and pictures people attach, made here once (they compress to a few MB): each
// is read for the model by the file reader in a child whose memory is bounded, and its model
// picture is compared with the full decode shrunk by the same filter.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

// libjpeg's header needs the standard I/O types first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "i18n/language.hpp"
#include "inputs/read.hpp"
#include "inputs/support.hpp"
#include "media/hostile_pictures.hpp"
#include "media/picture.hpp"
#include "media/tool.hpp"
#include "util/child_role.hpp"
#include "util/process.hpp"

namespace lumova::inputs {
namespace {

using namespace testing;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Every picture's content: smooth ramps in red and green, and a blue checker of 64-pixel squares,
// whose edges are where two resamplings differ most.
void pattern_row(std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t* rgb) {
    for (std::uint32_t x = 0; x < w; ++x) {
        rgb[3 * x] = std::uint8_t(std::uint64_t(x) * 255 / w);
        rgb[3 * x + 1] = std::uint8_t(std::uint64_t(y) * 255 / h);
        rgb[3 * x + 2] = ((x / 64 + y / 64) & 1) ? 200 : 40;
    }
}

bool write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h, bool full_chroma,
                bool progressive) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // a failure ends the test program: fine for a fixture
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 80, TRUE);
    if (full_chroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    while (info.next_scanline < h) {
        pattern_row(info.next_scanline, w, h, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(file) == 0;
}

bool write_png(const std::string& path, std::uint32_t w, std::uint32_t h) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> row(std::size_t(w) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, PNG_FILTER_UP);  // most rows repeat the one above
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < h; ++y) {
        pattern_row(y, w, h, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// 256 colours: 16 steps of red by 16 of green, in blue the checker's two values by column.
bool write_gif(const std::string& path, std::uint32_t w, std::uint32_t h) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) return false;
    std::vector<GifColorType> colours(256);
    for (int i = 0; i < 256; ++i)
        colours[std::size_t(i)] = {GifByteType((i >> 4) * 17), GifByteType((i & 15) * 17),
                                   GifByteType(((i >> 4) + (i & 15)) & 1 ? 200 : 40)};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    bool ok = EGifPutScreenDesc(gif, int(w), int(h), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, int(w), int(h), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(w);
    for (std::uint32_t y = 0; ok && y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
            line[x] = GifPixelType((std::uint64_t(x) * 16 / w) << 4 | (std::uint64_t(y) * 16 / h));
        ok = EGifPutLine(gif, line.data(), int(w)) == GIF_OK;
    }
    GifFreeMapObject(map);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

bool write_webp(const std::string& path, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y) pattern_row(y, w, h, &rgb[std::size_t(y) * w * 3]);
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return false;
    config.method = 0;
    config.quality = 60;
    picture.width = int(w);
    picture.height = int(h);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    bool ok = WebPPictureImportRGB(&picture, rgb.data(), int(w * 3)) &&
              (rgb = {}, WebPEncode(&config, &picture));
    WebPPictureFree(&picture);
    if (ok)
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(writer.mem), std::streamsize(writer.size));
    WebPMemoryWriterClear(&writer);
    return ok;
}

// The child: address-space growth in bytes, the picture's path, where to put its model JPEG.
// Prints "image" or the failure, then the peak resident memory in KiB.
int model_picture_main(const std::vector<std::string>& args) {
    if (args.size() != 3) return 2;
    if (!util::limit_address_space_growth(std::stoull(args[0]))) return 3;
    i18n::set_ui_language("fr");
    const auto files = read_file_content({args[1]});
    if (files.size() != 1) return 4;
    std::string line;
    if (const auto* fail = files[0].failure()) {
        line = "! " + fail->title + " | " + fail->detail;
    } else if (const auto* image = std::get_if<documents::Image>(files[0].file_content())) {
        std::ofstream(args[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(image->jpeg.data()),
                   std::streamsize(image->jpeg.size()));
        line = "image";
    }
    // The peak of this program's own memory: a forked child's usage counts would start from the
    // test program's.
    long peak_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string l; std::getline(status, l);)
        if (l.starts_with("VmHWM:")) peak_kib = std::atol(l.c_str() + 6);
    std::printf("%s\n%ld\n", line.c_str(), peak_kib);
    return 0;
}
[[maybe_unused]] const bool model_picture_role =
    util::register_child_role("test-image-du-modele", model_picture_main);

struct ChildRead {
    bool ran = false;
    std::string line;
    long max_rss_kib = 0;
};

ChildRead read_in_child(const std::string& path, const std::string& out) {
    util::Command cmd = util::child_role_command("test-image-du-modele",
                                                 {std::to_string(1'000'000'000), path, out});
    // One malloc arena: each thread's own arena would reserve 64 MiB of the bounded space.
    cmd.env = util::current_environment();
    (*cmd.env)["MALLOC_ARENA_MAX"] = "1";
    cmd.kill_with_parent = true;
    ChildRead r;
    auto run = util::run_process(std::move(cmd), {}, std::chrono::seconds(240));
    if (!run || run->timed_out || run->status != 0) return r;
    const auto nl = run->out.find('\n');
    if (nl == std::string::npos) return r;
    r.ran = true;
    r.line = run->out.substr(0, nl);
    r.max_rss_kib = std::atol(run->out.c_str() + nl + 1);
    return r;
}

media::Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return media::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Mean absolute difference per channel of two pictures of one size.
double mean_difference(const media::Picture& a, const media::Picture& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        total += std::uint64_t(std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return double(total) / double(a.pixels.size());
}

struct Made {
    const char* name;
    std::uint32_t width, height;
    std::function<bool(const std::string&)> make;
    // Decoded whole, then shrunk by the triangle filter, for its use too: the reference itself.
    bool decoded_whole = false;
};

class LargePictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (sanitized) return;
        folder_ = new Folder();
        // Made once per build tree, side by side: the 100-megapixel ones take a second or two.
        pictures_dir_ = new std::filesystem::path(lumova::testing::shared_fixtures(
            "large-pictures-1", {}, [](const std::filesystem::path& dir) {
                std::vector<std::future<bool>> making;
                for (const Made& m : pictures())
                    making.push_back(std::async(std::launch::async, [&m, &dir] {
                        return m.make((dir / m.name).string());
                    }));
                bool ok = true;
                for (auto& f : making) ok = f.get() && ok;
                if (!ok) throw std::runtime_error("pictures not made");
            }));
        made_ = true;
        for (const Made& m : pictures())
            made_ = made_ && std::filesystem::exists(*pictures_dir_ / m.name);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        delete pictures_dir_;
        pictures_dir_ = nullptr;
    }
    static std::string picture(const Made& m) { return (*pictures_dir_ / m.name).string(); }
    static const std::vector<Made>& pictures() {
        static const std::vector<Made> all = {
            {"telephone.jpg", 12000, 9000,
             [](const std::string& p) { return write_jpeg(p, 12000, 9000, false, false); }},
            {"appareil-444.jpg", 9504, 6336,
             [](const std::string& p) { return write_jpeg(p, 9504, 6336, true, false); }},
            {"progressive-444.jpg", 9000, 9000,
             [](const std::string& p) { return write_jpeg(p, 9000, 9000, true, true); }},
            {"plan.png", 11000, 11000,
             [](const std::string& p) { return write_png(p, 11000, 11000); }},
            {"affiche.webp", 8000, 6000,
             [](const std::string& p) { return write_webp(p, 8000, 6000); }},
            {"carte.gif", 10000, 8000,
             [](const std::string& p) { return write_gif(p, 10000, 8000); }, true},
        };
        return all;
    }
    static inline Folder* folder_ = nullptr;  // the model pictures the children write
    static inline std::filesystem::path* pictures_dir_ = nullptr;
    static inline bool made_ = false;
};

// What the test learns of one picture.
struct Checked {
    std::string error;               // a step that failed, or empty
    double fitted_difference = 255;  // the reader's decode against the reference, per channel
    double model_difference = 255;   // its model JPEG against the reference's, per channel
    media::PictureSize model;
    ChildRead read;
};

Checked check(const Made& m, const std::string& path, const std::string& model_path) {
    Checked c;
    auto reading = std::async(std::launch::async, [&] { return read_in_child(path, model_path); });
    const media::Bytes bytes = file_bytes(path);
    const media::PictureSize size =
        media::shrink_to_fit(m.width, m.height, media::model_picture_side);
    // The reference: the whole picture decoded, then the triangle filter.
    media::Picture reference;
    {
        auto full = media::decode_picture(bytes);
        if (!full || full->width != m.width || full->height != m.height) {
            c.error = "whole decode";
            return c;
        }
        reference = media::resize_triangle(*full, size.width, size.height);
    }
    if (m.decoded_whole) {
        c.fitted_difference = 0;
    } else {
        auto fitted =
            media::decode_picture(bytes, media::ExifOrientation::Apply, media::model_picture_side);
        if (!fitted) {
            c.error = "fitted decode: " + fitted.error();
            return c;
        }
        c.fitted_difference = mean_difference(*fitted, reference);
    }
    c.read = reading.get();
    auto model = media::decode_picture(file_bytes(model_path));
    auto reference_jpeg = media::encode_model_jpeg(reference);
    if (!model || !reference_jpeg) return c;
    c.model = {model->width, model->height};
    c.model_difference = mean_difference(*model, *media::decode_picture(*reference_jpeg));
    return c;
}

TEST_F(LargePictures, EachIsReadForTheModelWithin1GBAndMatchesTheFullDecode) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not fail under an address-space bound";
    ASSERT_TRUE(made_);
    const auto& all = pictures();
    // Three at a time: each holds its whole decode of up to 400 MB.
    std::vector<Checked> checked;
    for (std::size_t first = 0; first < all.size(); first += 3) {
        std::vector<std::future<Checked>> batch;
        for (std::size_t i = first; i < std::min(all.size(), first + 3); ++i)
            batch.push_back(std::async(std::launch::async, [&all, i] {
                return check(all[i], picture(all[i]),
                             folder_->path(std::string(all[i].name) + ".modele.jpg"));
            }));
        for (auto& f : batch) checked.push_back(f.get());
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Made& m = all[i];
        const Checked& c = checked[i];
        SCOPED_TRACE(m.name);
        EXPECT_LT(std::filesystem::file_size(picture(m)), 12u << 20);
        ASSERT_EQ(c.error, "");
        std::printf(
            "%-20s %5ux%-5u fitted vs whole decode + triangle: %.3f per channel; "
            "read for the model at a peak of %ld MiB\n",
            m.name, m.width, m.height, c.fitted_difference, c.read.max_rss_kib / 1024);
        EXPECT_LT(c.fitted_difference, 1.5);
        ASSERT_TRUE(c.read.ran);
        ASSERT_EQ(c.read.line, "image");
        EXPECT_LT(c.read.max_rss_kib * 1024, 1'000'000'000);
        // The model picture is the reference encoded as the model gets it, within its JPEG noise.
        EXPECT_EQ(c.model, media::shrink_to_fit(m.width, m.height, media::model_picture_side));
        EXPECT_LT(c.model_difference, 3.0);
    }
}

TEST_F(LargePictures, OneJustOverTheLimitIsRefusedAsDamaged) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizers' allocators do not fail under an address-space bound";
    // 11586 x 11586 takes 512.06 MiB as RGBA.
    const auto over = media::Bytes(lumova::testing::png_claiming(11586, 11586));
    const std::string path = folder_->put(
        "trop.png", std::string_view(reinterpret_cast<const char*>(over.data()), over.size()));
    const ChildRead read = read_in_child(path, folder_->path("trop.modele.jpg"));
    ASSERT_TRUE(read.ran);
    EXPECT_EQ(read.line, "! illisible | l'image est abîmée");
    auto p = media::decode_picture(over, media::ExifOrientation::Apply, media::model_picture_side);
    ASSERT_FALSE(p.has_value());
    EXPECT_NE(p.error().find("limit"), std::string::npos);
}

}  // namespace
}  // namespace lumova::inputs
