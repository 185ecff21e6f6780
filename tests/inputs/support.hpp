/*
 * Folder gives a test a private directory, fills it with real files and deletes the tree at scope
 * end. The free functions build pictures and CapturedFile values in memory, so their paths are
 * only labels: nothing has to exist there.
 */
#pragma once
// Files and pictures made at test time for the captured-files tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "documents/captured_file.hpp"
#include "media/picture.hpp"

namespace lumova::inputs::testing {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        // mkdtemp writes the final name over the six X's in place, so the template must be a
        // writable string.
        std::string t = (fs::temp_directory_path() / "lumova-inputs-XXXXXX").string();
        root = ::mkdtemp(t.data());
    }
    ~Folder() {
        // With an error code, a failed removal is not thrown, which a destructor must not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string put(const std::string& name, std::string_view bytes) const {
        const auto p = root / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(bytes.data(), bytes.size());
        return p.string();
    }
    // A file of that size whose blocks are not written.
    std::string sparse(const std::string& name, std::uint64_t size) const {
        // Unlike put, this makes no parent directory, so `name` must lie in one that exists.
        const auto p = (root / name).string();
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        (void)::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
        return p;
    }
    std::string path(const std::string& name) const { return (root / name).string(); }
    fs::path root;
};

inline media::Picture flat_picture(std::uint32_t w, std::uint32_t h) {
    media::Picture p;
    p.width = w;
    p.height = h;
    // Widening w first keeps the product out of 32 bits: 40000 × 40000 × 3 is 4,800,000,000, more
    // than a uint32_t holds.
    p.pixels.assign(std::size_t(w) * h * 3, 128);
    return p;
}

inline std::string jpeg_of(std::uint32_t w, std::uint32_t h) {
    auto bytes = media::encode_jpeg(flat_picture(w, h), 90);
    return std::string(bytes->begin(), bytes->end());
}

inline documents::CapturedFile document_file(std::string path, std::string text) {
    documents::CapturedFile f;
    // Taken before the move below gives `path` away: "/d/a.txt" yields "a.txt".
    f.name = fs::path(path).filename().string();
    f.path = std::move(path);
    f.content = documents::FileContent{documents::Document{std::move(text)}};
    return f;
}

inline documents::CapturedFile image_file(std::string path, std::uint32_t w, std::uint32_t h) {
    documents::CapturedFile f;
    f.name = fs::path(path).filename().string();
    f.path = std::move(path);
    auto jpeg = media::encode_jpeg(flat_picture(w, h), 85);
    f.content = documents::FileContent{documents::Image{*jpeg}};
    return f;
}

inline documents::CapturedFile failed_file(std::string path) {
    documents::CapturedFile f;
    f.name = fs::path(path).filename().string();
    f.path = std::move(path);
    f.content = documents::ReadFailure{"illisible", "x"};
    return f;
}

}  // namespace lumova::inputs::testing
