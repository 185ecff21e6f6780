/*
 * Ties a folder on disk to the life of an object and offers helpers that write and read exact
 * bytes; paths taken from it are dead once the object is gone.
 */
#pragma once
// A fresh folder per test, removed afterwards; each test's context.json is its own store.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace lumova::context::testing {

class TempDir {
public:
    TempDir() {
        // Creating a folder that already exists is not an error, so only the two random numbers
        // keep parallel runs apart.
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("lumova-context-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not report failures by throwing, which in a destructor would
        // end the program.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name = "context.json") const {
        return path_ / name;
    }
    std::filesystem::path write(std::string_view content,
                                std::string_view name = "context.json") const {
        // Replaces earlier content; the stream closes on return, so the caller finds the bytes
        // written.
        std::ofstream out(file(name), std::ios::binary);
        out << content;
        return file(name);
    }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace lumova::context::testing
