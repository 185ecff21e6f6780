// Reading a 108-megapixel phone photo (12000 x 9000, 4:2:0) for the model, against the peer
// tools doing the same job: the libjpeg-turbo command line decoding it whole, piped into
// ffmpeg's bilinear resize and JPEG encoder. Also the whole decode plus resize done here, which
// the reader replaced. The photo is made once per build tree.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "inputs/read.hpp"
#include "media/picture.hpp"
#include "media/tool.hpp"

namespace {

// Compares three ways from one large JPEG to a small one: the program's own reader, a whole decode
// followed by a resize in this process, and a shell pipeline of djpeg and ffmpeg. They share this
// photo, whose path is kept in a static after the first call. The callers ask for it before their
// timing loops, so generating it with ffmpeg is not measured. A failed step ends the benchmark
// with an error instead of a time.
const std::string& photo() {
    static const std::string path = [] {
        const auto dir = lumova::testing::shared_fixtures(
            "bench-photo-108mp",
            {{{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
               "testsrc2=s=12000x9000:r=1", "-frames:v", "1", "-pix_fmt", "yuvj420p", "-q:v", "4",
               "{dir}/photo.jpg"}}},
            [](const std::filesystem::path&) {});
        return (dir / "photo.jpg").string();
    }();
    return path;
}

void BM_ReadFileContent108MegapixelPhoto(benchmark::State& state) {
    const std::vector<std::string> paths = {photo()};
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto files = lumova::inputs::read_file_content(paths);
        // Needs exactly one file, with content, and that content a picture; anything else leaves
        // the pointer null and ends the run below.
        const auto* image = files.size() == 1 && files[0].file_content()
                                ? std::get_if<lumova::documents::Image>(files[0].file_content())
                                : nullptr;
        if (!image) {
            state.SkipWithError("photo not read");
            return;
        }
        bytes = image->jpeg.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["model_jpeg_bytes"] = double(bytes);
}

void BM_WholeDecodeAndTriangleResize(benchmark::State& state) {
    std::ifstream in(photo(), std::ios::binary);
    // The {} is the end-of-stream iterator. The file is read before the loop, so this benchmark
    // times decoding, resizing and encoding from memory, while the reader's also includes reading
    // the file.
    const lumova::media::Bytes bytes(std::istreambuf_iterator<char>(in), {});
    for (auto _ : state) {
        auto picture = lumova::media::decode_picture(bytes);
        if (!picture) {
            state.SkipWithError("photo not decoded");
            return;
        }
        auto jpeg = lumova::media::encode_model_jpeg(*picture);
        benchmark::DoNotOptimize(jpeg);
    }
}

void BM_DjpegPipedToFfmpegResize(benchmark::State& state) {
    const std::string out =
        (std::filesystem::temp_directory_path() / "lumova-bench-peer.jpg").string();
    // djpeg writes the picture as PPM to the pipe. The target of 896 x 672 keeps the photo's
    // shape: 12000 / 9000 and 896 / 672 are both 4:3.
    const std::string pipeline = "djpeg -ppm '" + photo() +
                                 "' | ffmpeg -nostdin -loglevel error -f image2pipe -c:v ppm -i - "
                                 "-vf scale=896:672:flags=bilinear -q:v 3 -f image2 -y '" +
                                 out + "'";
    for (auto _ : state) {
        // Without pipefail the status would be ffmpeg's alone, and a failure of djpeg could pass
        // unseen.
        if (!lumova::testing::run_tool({"bash", "-c", "set -o pipefail; " + pipeline})) {
            state.SkipWithError("djpeg or ffmpeg failed");
            return;
        }
    }
    std::filesystem::remove(out);
}

}  // namespace

BENCHMARK(BM_ReadFileContent108MegapixelPhoto)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_WholeDecodeAndTriangleResize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_DjpegPipedToFfmpegResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
